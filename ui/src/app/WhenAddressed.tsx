// Shows its children once the page has its address (see pageAddress.ts); until then an empty
// surface in the page's background, which is all a window made ahead of time draws.
import { useEffect, useState, type ReactNode } from "react";
import { waitsForAddress, whenAddressed } from "./pageAddress";

export function WhenAddressed({ children }: { children: ReactNode }) {
  const [addressed, setAddressed] = useState(() => !waitsForAddress());
  useEffect(() => {
    if (!addressed) whenAddressed(() => setAddressed(true));
  }, [addressed]);
  return addressed ? children : <div className="page-waiting" data-testid="page-waiting" />;
}
