import type { CertificateEntry } from "../../build-center/build-center";

export interface PackMarks {
  sourceDir: boolean;
  outputFile: boolean;
}

export const noPackMarks: PackMarks = { sourceDir: false, outputFile: false };

export function packMarksOf(sourceDir: string, outputFile: string): PackMarks {
  return { sourceDir: sourceDir === "", outputFile: outputFile === "" };
}

// A mark clears once its field holds a value; emptying the field again does not set it.
export function clearFilledPackMarks(marks: PackMarks, sourceDir: string, outputFile: string): PackMarks {
  const next = { sourceDir: marks.sourceDir && sourceDir === "", outputFile: marks.outputFile && outputFile === "" };
  return next.sourceDir === marks.sourceDir && next.outputFile === marks.outputFile ? marks : next;
}

export function anyMark(marks: Readonly<Record<string, boolean>>): boolean {
  return Object.values(marks).some(Boolean);
}

export function selectedCertificate(certificates: readonly CertificateEntry[], selectedCertId: string) {
  return certificates.find((c) => c.certificateId === selectedCertId);
}

export function isSigningMode(certificates: readonly CertificateEntry[], selectedCertId: string): boolean {
  return selectedCertId !== "" && selectedCertificate(certificates, selectedCertId)?.canSign === true;
}

export interface PackBusy {
  packing: boolean;
  signing: boolean;
  nsisBuilding: boolean;
}

export function isBusy({ packing, signing, nsisBuilding }: PackBusy): boolean {
  return packing || signing || nsisBuilding;
}

// An installer build disables the button but does not change its text.
export function packButtonText(busy: PackBusy, signingMode: boolean): string {
  if (busy.packing) return "打包中...";
  if (busy.signing) return "签名中...";
  return signingMode ? "签名打包" : "混淆打包";
}

export function certificateSelectDisabled(accessToken: string, certLoading: boolean, certificates: readonly unknown[]) {
  return accessToken === "" || certLoading || certificates.length === 0;
}

export function syncButtonDisabled(accessToken: string, signing: boolean): boolean {
  return accessToken === "" || signing;
}

export function certificateChoiceText(c: CertificateEntry): string {
  return `${c.appName ?? ""} · v${c.certificateVersion ?? ""} · ${c.mainExe ?? "未绑定"}`;
}

export function certificateChoiceTextValue(c: CertificateEntry): string {
  return `${c.appName ?? ""} v${c.certificateVersion ?? ""}`;
}

export function certificateStatusText(c: CertificateEntry): string {
  if (c.canSign) return "可签名";
  return c.unavailableReason || c.status || "";
}
