// The icon of each toast kind, shared by the in-window toasts and the toast window.
import { CircleCheck, CircleX, Info, TriangleAlert } from "lucide-react";
import type { ReactNode } from "react";
import type { ToastKind } from "./toastStore";

export function toastIcon(kind: string, size: number): ReactNode {
  switch (kind) {
    case "success":
      return <CircleCheck size={size} aria-hidden="true" />;
    case "warning":
      return <TriangleAlert size={size} aria-hidden="true" />;
    case "error":
      return <CircleX size={size} aria-hidden="true" />;
    case "info":
      return <Info size={size} aria-hidden="true" />;
    default:
      return null;
  }
}

export function isToastKind(kind: string): kind is ToastKind {
  return kind === "success" || kind === "warning" || kind === "error" || kind === "info";
}
