import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';
import { resetCaches } from '../timer/data';

afterEach(() => {
  cleanup();
  resetCaches();
});
