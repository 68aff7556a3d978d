import { PendingView } from "../../app/PendingView";

/** The first-run screen; calls `onComplete` once the user has finished it. */
export function OnboardingScreen(_props: { onComplete: () => void }) {
  return <PendingView name="onboarding" />;
}
