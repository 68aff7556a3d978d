// In-window toasts: the list this window shows in its ToastStack, oldest first.
import { create } from "zustand";

export type ToastKind = "success" | "warning" | "error" | "info";

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface Toast {
  id: string;
  type: ToastKind;
  message: string;
  action?: ToastAction;
  /** Milliseconds on screen; 0 or less stays until dismissed. */
  duration: number;
}

export const DEFAULT_TOAST_DURATION_MS = 3000;

interface ToastState {
  toasts: Toast[];
  addToast: (toast: { type: ToastKind; message: string; action?: ToastAction; duration?: number }) => string;
  removeToast: (id: string) => void;
  clearAllToasts: () => void;
}

let toastCounter = 0;

export const useToastStore = create<ToastState>((set) => ({
  toasts: [],
  addToast({ type, message, action, duration }) {
    const id = `toast-${++toastCounter}`;
    const toast: Toast = { id, type, message, duration: duration ?? DEFAULT_TOAST_DURATION_MS };
    if (action) toast.action = action;
    set((state) => ({ toasts: [...state.toasts, toast] }));
    return id;
  },
  removeToast(id) {
    set((state) => ({ toasts: state.toasts.filter((toast) => toast.id !== id) }));
  },
  clearAllToasts() {
    set({ toasts: [] });
  },
}));

function adder(type: ToastKind) {
  return (message: string, action?: ToastAction, duration?: number) =>
    useToastStore.getState().addToast({ type, message, ...(action ? { action } : {}), ...(duration !== undefined ? { duration } : {}) });
}

/** Shows a toast in this window: `toast.success("Copied")`. */
export const toast = {
  success: adder("success"),
  warning: adder("warning"),
  error: adder("error"),
  info: adder("info"),
};
