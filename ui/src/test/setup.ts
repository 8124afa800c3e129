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

// Tests fill in a text field with a change event, which stood for typing with React's onChange.
// The page listens to what typing really fires, input events (Preact's onChange on a text field
// is an input listener), so a change event on a text field is followed here by the input event
// typing would have sent.
if (typeof document !== 'undefined') {
  document.addEventListener(
    'change',
    (event) => {
      const field = event.target;
      const typed =
        field instanceof HTMLTextAreaElement ||
        (field instanceof HTMLInputElement && !['checkbox', 'radio', 'file'].includes(field.type));
      if (typed) field.dispatchEvent(new Event('input', { bubbles: true }));
    },
    true,
  );
}
