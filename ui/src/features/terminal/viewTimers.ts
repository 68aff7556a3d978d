// The timers of one terminal view, all cleared when the view goes.
export type Timer = ReturnType<typeof setTimeout>;

export class ViewTimers {
  private readonly pending = new Set<Timer>();

  /** Runs `run` after `ms`, unless the view goes first. */
  later = (ms: number, run: () => void): Timer => {
    const timer = setTimeout(() => {
      this.pending.delete(timer);
      run();
    }, ms);
    this.pending.add(timer);
    return timer;
  };

  cancel = (timer: Timer): void => {
    clearTimeout(timer);
    this.pending.delete(timer);
  };

  clearAll(): void {
    for (const timer of this.pending) clearTimeout(timer);
  }
}
