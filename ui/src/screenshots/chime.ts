type AudioContextClass = typeof AudioContext;

export const CHIME = { frequency: 880, seconds: 0.25, startGain: 0.08, endGain: 0.0001 } as const;

let context: AudioContext | null = null;

/** A short sine tone falling away exponentially; silent when audio is unavailable. */
export function playChime(): void {
  try {
    const Ctor: AudioContextClass | undefined =
      window.AudioContext ?? (window as unknown as { webkitAudioContext?: AudioContextClass }).webkitAudioContext;
    if (!Ctor) return;
    context ??= new Ctor();
    const ctx = context;
    const t = ctx.currentTime;
    const oscillator = ctx.createOscillator();
    const gain = ctx.createGain();
    oscillator.type = 'sine';
    oscillator.frequency.setValueAtTime(CHIME.frequency, t);
    gain.gain.setValueAtTime(CHIME.startGain, t);
    gain.gain.exponentialRampToValueAtTime(CHIME.endGain, t + CHIME.seconds);
    oscillator.connect(gain);
    gain.connect(ctx.destination);
    oscillator.start(t);
    oscillator.stop(t + CHIME.seconds);
    void ctx.resume?.().catch(() => {});
  } catch {
    // No audio output: the toast stays silent.
  }
}
