// The window's in-window toasts, in the first corner where they cover none of the page's controls
// (top right first). A timed toast starts fading 200 ms before its time is up; closing it or using
// its action fades it for 200 ms and then removes it.
import { X } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { toastIcon } from "./toastIcons";
import { chooseToastCorner, shownControls, type ToastCorner } from "./toastPlacement";
import { useToastStore, type Toast } from "./toastStore";
import "./toasts.css";

export const TOAST_FADE_MS = 200;

function ToastItem({ toast }: { toast: Toast }) {
  const { t } = useTranslation("common");
  const removeToast = useToastStore((state) => state.removeToast);
  const [leaving, setLeaving] = useState(false);
  const dismissTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    if (toast.duration <= 0) return;
    const fade = setTimeout(() => setLeaving(true), Math.max(0, toast.duration - TOAST_FADE_MS));
    const remove = setTimeout(() => removeToast(toast.id), toast.duration);
    return () => {
      clearTimeout(fade);
      clearTimeout(remove);
    };
  }, [toast.id, toast.duration, removeToast]);

  useEffect(() => () => clearTimeout(dismissTimer.current), []);

  const dismiss = () => {
    if (dismissTimer.current !== undefined) return;
    setLeaving(true);
    dismissTimer.current = setTimeout(() => removeToast(toast.id), TOAST_FADE_MS);
  };

  return (
    <div
      className={`toast toast--${toast.type}${leaving ? " toast--leaving" : ""}`}
      role={toast.type === "error" ? "alert" : "status"}
      data-testid="toast"
      data-toast-type={toast.type}
    >
      <span className="toast__icon">{toastIcon(toast.type, 16)}</span>
      <span className="toast__message">{toast.message}</span>
      {toast.action && (
        <button
          type="button"
          className="toast__action"
          data-testid="toast-action"
          onClick={() => {
            toast.action?.onClick();
            dismiss();
          }}
        >
          {toast.action.label}
        </button>
      )}
      <button
        type="button"
        className="toast__close"
        aria-label={t("actions.close")}
        data-testid="toast-close"
        onClick={dismiss}
      >
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}

export function ToastStack() {
  const toasts = useToastStore((state) => state.toasts);
  const stack = useRef<HTMLDivElement>(null);
  const [corner, setCorner] = useState<ToastCorner>("top-right");

  // Placed before the toasts are painted, again when they change or the window is resized.
  useLayoutEffect(() => {
    if (toasts.length === 0) return;
    const place = () => {
      const element = stack.current;
      if (!element) return;
      const { width, height } = element.getBoundingClientRect();
      const view = { width: window.innerWidth, height: window.innerHeight };
      setCorner((current) => chooseToastCorner({ width, height }, view, shownControls(element), current));
    };
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [toasts]);

  if (toasts.length === 0) return null;
  return (
    <div ref={stack} className={`toast-stack toast-stack--${corner}`} data-testid="toast-stack" data-corner={corner}>
      {toasts.map((item) => (
        <ToastItem key={item.id} toast={item} />
      ))}
    </div>
  );
}
