// The window's in-window toasts, top right. A timed toast starts fading 200 ms before its time
// is up; closing it or using its action fades it for 200 ms and then removes it.
import { X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { toastIcon } from "./toastIcons";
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
  if (toasts.length === 0) return null;
  return (
    <div className="toast-stack" data-testid="toast-stack">
      {toasts.map((item) => (
        <ToastItem key={item.id} toast={item} />
      ))}
    </div>
  );
}
