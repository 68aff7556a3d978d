// Writes to the scheduler store from the flow mode: a refused write shows the core's text as a toast.
import { toast } from "../../app/toastStore";
import { useSchedulerStore } from "./schedulerStore";

export const store = () => useSchedulerStore.getState();
export const lastError = () => store().error;

/** A refused write: the core's text as a toast. */
export function reportFailure<T>(result: T | null): T | null {
  if (result === null) toast.error(lastError() ?? "");
  return result;
}
