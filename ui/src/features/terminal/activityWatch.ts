// Whether a pane's program is working or waiting, read from its output alone: output that is not
// echo of the user's typing counts; past 2000 bytes the pane is busy, and 5 s of silence after a
// busy period means the program waits for the user.

export const BUSY_BYTES = 2000;
export const SILENCE_MS = 5000;
export const ECHO_WINDOW_MS = 500;
export const FIT_QUIET_MS = 500;

export interface ActivityEvents {
  /** The byte counter passed the busy mark. */
  busy: () => void;
  /** Silence after a busy period; `first` is false when this period was already reported. */
  quiet: (first: boolean) => void;
}

export class ActivityWatch {
  private bytes = 0;
  private isBusy = false;
  private notified = false;
  private lastInputAt = -Infinity;
  private ignoreUntil = -Infinity;
  private silenceTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly events: ActivityEvents,
    private readonly now: () => number = () => Date.now(),
  ) {}

  noteInput(): void {
    this.lastInputAt = this.now();
  }

  noteFit(): void {
    this.ignoreUntil = this.now() + FIT_QUIET_MS;
  }

  noteOutput(length: number): void {
    const now = this.now();
    if (now < this.ignoreUntil) return;
    if (now - this.lastInputAt >= ECHO_WINDOW_MS) {
      this.bytes += length;
      if (this.bytes > BUSY_BYTES && !this.isBusy) {
        this.isBusy = true;
        this.notified = false;
        this.events.busy();
      }
    }
    this.restartSilence();
  }

  /** The pane got the focus: whatever ran before is seen. */
  reset(): void {
    this.bytes = 0;
    this.isBusy = false;
  }

  dispose(): void {
    if (this.silenceTimer !== null) clearTimeout(this.silenceTimer);
    this.silenceTimer = null;
  }

  private restartSilence(): void {
    if (this.silenceTimer !== null) clearTimeout(this.silenceTimer);
    this.silenceTimer = setTimeout(() => {
      this.silenceTimer = null;
      if (!this.isBusy) return;
      this.isBusy = false;
      this.bytes = 0;
      const first = !this.notified;
      this.notified = true;
      this.events.quiet(first);
    }, SILENCE_MS);
  }
}
