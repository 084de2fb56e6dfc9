// The interface's transient notices on the kit's global queue: one queue for the page, so a
// toast raised under one screen stays on show under the next.
import { Toast, toast } from "@heroui/react";

export type ToastKind = "success" | "danger" | "warning" | "info";

export const TOAST_TIMEOUT_MS = 4000;

export function showToast(kind: ToastKind, title: string): void {
  toast(title, { variant: kind === "info" ? "accent" : kind, timeout: TOAST_TIMEOUT_MS });
}

/** Top right corner, newest in front, three at most. */
export function ToastRegion() {
  return <Toast.Provider placement="top end" maxVisibleToasts={3} />;
}
