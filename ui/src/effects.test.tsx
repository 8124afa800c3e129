import { options, render as preactRender } from 'preact';
import { useEffect } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { runEffectsAfterRender } from './effects';

describe('effects after a render', () => {
  const before = options.requestAnimationFrame;
  afterEach(() => {
    options.requestAnimationFrame = before;
    vi.restoreAllMocks();
  });

  it('run without an animation frame, also where frames have stopped', async () => {
    const frame = vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0);
    runEffectsAfterRender();
    const ran = vi.fn();
    function Listens() {
      useEffect(() => ran(), []);
      return <p>on</p>;
    }
    const root = document.createElement('div');
    preactRender(<Listens />, root);
    await vi.waitFor(() => expect(ran).toHaveBeenCalledTimes(1));
    expect(frame).not.toHaveBeenCalled();
    preactRender(null, root);
  });
});
