// The toast window: a small pill with an icon and the message, on a transparent window the core
// opens at "/toast?message=...&type=..." and closes 1.5 s later. It fades in on the first frame
// and out after 1.2 s, so it is gone before the window closes. On a screen without a compositing
// manager a transparent window shows black where it is see-through: the host says so before the
// page starts, and the card then fills the whole window (which the host cuts to the card's shape).
import { useEffect, useState } from "react";
import { toastIcon } from "../../app/toastIcons";
import "./toastPage.css";

export const TOAST_PAGE_VISIBLE_MS = 1200;
const TRANSPARENT_CLASS = "toast-window";
const OPAQUE_CLASS = "toast-window--opaque";

declare global {
  interface Window {
    /** Set by the host before the page starts when the screen has no compositing manager. */
    __tessaryNoCompositor?: boolean;
  }
}

/** Whether the window's see-through parts would show black: then the card fills the window. */
export function windowIsOpaque(): boolean {
  return window.__tessaryNoCompositor === true;
}

export function readToastQuery(search: string): { message: string; type: string } {
  const query = new URLSearchParams(search);
  return { message: query.get("message") || "Notification", type: query.get("type") || "success" };
}

function useTransparentWindow(opaque: boolean) {
  useEffect(() => {
    const elements = [document.documentElement, document.body, document.getElementById("root")];
    const classes = opaque ? [TRANSPARENT_CLASS, OPAQUE_CLASS] : [TRANSPARENT_CLASS];
    for (const element of elements) element?.classList.add(...classes);
    return () => {
      for (const element of elements) element?.classList.remove(...classes);
    };
  }, [opaque]);
}

export function ToastPage() {
  const [{ message, type }] = useState(() => readToastQuery(window.location.search));
  const [phase, setPhase] = useState<"entering" | "shown" | "leaving">("entering");
  const [opaque] = useState(windowIsOpaque);
  useTransparentWindow(opaque);

  useEffect(() => {
    const frame = requestAnimationFrame(() => setPhase((current) => (current === "entering" ? "shown" : current)));
    const leave = setTimeout(() => setPhase("leaving"), TOAST_PAGE_VISIBLE_MS);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(leave);
    };
  }, []);

  const kind = ["success", "warning", "error", "info"].includes(type) ? type : "unknown";
  return (
    <div className={`toast-page${opaque ? " toast-page--opaque" : ""}`} data-testid="toast-page">
      <div
        className={`toast-pill toast-pill--${kind} toast-pill--${phase}`}
        role="status"
        data-testid="toast-pill"
        data-phase={phase}
        data-toast-type={kind}
      >
        {toastIcon(type, 20)}
        <span className="toast-pill__message">{message}</span>
      </div>
    </div>
  );
}
