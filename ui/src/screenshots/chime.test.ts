import { afterEach, describe, expect, it, vi } from 'vitest';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

describe('chime', () => {
  it('plays an 880 Hz sine for 0.25 s, falling from 0.08 to 0.0001', async () => {
    const calls: string[] = [];
    const param = (name: string) => ({
      setValueAtTime: (v: number, t: number) => calls.push(`${name}=${v}@${t}`),
      exponentialRampToValueAtTime: (v: number, t: number) => calls.push(`${name}->${v}@${t}`),
    });
    class FakeContext {
      currentTime = 2;
      destination = {};
      createOscillator() {
        return {
          set type(v: string) {
            calls.push(`type=${v}`);
          },
          frequency: param('frequency'),
          connect: () => {},
          start: (t: number) => calls.push(`start@${t}`),
          stop: (t: number) => calls.push(`stop@${t}`),
        };
      }
      createGain() {
        return { gain: param('gain'), connect: () => {} };
      }
      resume() {
        return Promise.resolve();
      }
    }
    vi.stubGlobal('AudioContext', FakeContext);
    const { playChime } = await import('./chime');
    playChime();
    expect(calls).toEqual(['type=sine', 'frequency=880@2', 'gain=0.08@2', 'gain->0.0001@2.25', 'start@2', 'stop@2.25']);
  });

  it('stays silent when audio cannot be played', async () => {
    vi.stubGlobal(
      'AudioContext',
      class {
        constructor() {
          throw new Error('no audio device');
        }
      },
    );
    const { playChime } = await import('./chime');
    expect(() => playChime()).not.toThrow();
  });
});
