// The running marks of the schedules page, moved in a few steps a second by a timer. The pages are
// painted without GPU compositing: a CSS animation would repaint and restyle on every frame for as
// long as a run goes, taking time from the page that follows its output.
import { useEffect, useState } from "react";
import { Loader2 } from "lucide-react";

/** Counts 0..count-1 round and round, one step every `stepMs`. */
function useStep(count: number, stepMs: number): number {
  const [step, setStep] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setStep((current) => (current + 1) % count), stepMs);
    return () => clearInterval(timer);
  }, [count, stepMs]);
  return step;
}

/** A spinning icon, turned by an eighth eight times a second. */
export function StepSpinner({ size = 16 }: { size?: number }) {
  const step = useStep(8, 125);
  return <Loader2 size={size} aria-hidden style={{ transform: `rotate(${step * 45}deg)` }} />;
}

/** The amber dot of a running schedule, pulsing bright and dim. */
export function PulsingDot({ title }: { title: string }) {
  const dim = useStep(2, 600) === 1;
  return <span className={`sched-dot sched-dot--running${dim ? " sched-dot--dim" : ""}`} title={title} />;
}
