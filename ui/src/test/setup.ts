import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';
import { resetCaches } from '../timer/data';

afterEach(() => {
  cleanup();
  // Back to the prototype's answer after a test that hid the page (tests run in node have no
  // page at all).
  if (typeof document !== 'undefined') delete (document as { hidden?: boolean }).hidden;
  resetCaches();
});
