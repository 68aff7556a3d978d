// The short tones of the agent and command notices, made with one shared audio context.
let context: AudioContext | null = null;

function tone(audio: AudioContext, frequency: number, type: OscillatorType, startAt: number, seconds: number): void {
  const oscillator = audio.createOscillator();
  const gain = audio.createGain();
  oscillator.type = type;
  oscillator.frequency.value = frequency;
  gain.gain.setValueAtTime(0.3, startAt);
  gain.gain.exponentialRampToValueAtTime(0.01, startAt + seconds);
  oscillator.connect(gain).connect(audio.destination);
  oscillator.start(startAt);
  oscillator.stop(startAt + seconds);
}

export function playAlertSound(kind: string): void {
  try {
    context ??= new AudioContext();
    const now = context.currentTime;
    if (kind === "ping") {
      tone(context, 880, "sine", now, 0.15);
      tone(context, 1100, "sine", now + 0.15, 0.1);
    } else if (kind === "pop") {
      tone(context, 600, "triangle", now, 0.08);
    } else {
      tone(context, 523, "sine", now, 0.12);
      tone(context, 659, "sine", now + 0.12, 0.15);
    }
  } catch {
    // No audio output: the toast still tells.
  }
}
