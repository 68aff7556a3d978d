/** Stands in for a view that is not part of this build yet: an empty page with a test id. */
export function PendingView({ name }: { name: string }) {
  return <main className="pending-view" data-testid={`view-${name}`} />;
}
