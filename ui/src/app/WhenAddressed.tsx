// Shows its children once the page has its address (see pageAddress.ts); until then an empty
// surface in the page's background, which is all a window made ahead of time draws. While it
// waits, the page's font faces are loaded: a face loads only once text needs it, which would
// otherwise hold the first frame of the call's content back.
import { useEffect, useState, type ReactNode } from "react";
import { waitsForAddress, whenAddressed } from "./pageAddress";

function loadFontFaces(): void {
  if (typeof document === "undefined" || !document.fonts) return;
  document.fonts.forEach((face) => {
    if (face.status === "unloaded") face.load().catch(() => {});
  });
}

export function WhenAddressed({ children }: { children: ReactNode }) {
  const [addressed, setAddressed] = useState(() => !waitsForAddress());
  useEffect(() => {
    if (addressed) return;
    loadFontFaces();
    whenAddressed(() => setAddressed(true));
  }, [addressed]);
  return addressed ? children : <div className="page-waiting" data-testid="page-waiting" />;
}
