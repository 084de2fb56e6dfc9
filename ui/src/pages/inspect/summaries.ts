import { formatBytes } from "../../lib/format-bytes";
import type { PreviewResult } from "./preview-types";

export interface SummaryItem {
  label: string;
  value: string;
  title?: string;
  kind?: "mono" | "path";
}

export interface Summary {
  badge: "已签名" | "未签名";
  format: string;
  items: SummaryItem[];
}

interface ManifestVersions {
  signatureVersion?: unknown;
  certificateVersion?: unknown;
}

// The two version values of a signed package's manifest; a text that does not parse as a JSON
// object gives none, and the summary falls back to its defaults.
export function manifestVersions(result: PreviewResult): ManifestVersions | null {
  if (!result.isSigned || !result.signatureInfoJson) return null;
  try {
    const parsed: unknown = JSON.parse(result.signatureInfoJson);
    return typeof parsed === "object" && parsed !== null ? (parsed as ManifestVersions) : null;
  } catch {
    return null;
  }
}

function versionText(value: unknown, fallback: string): string {
  return value === undefined || value === null ? fallback : `v${String(value)}`;
}

// zh-CN local date and time; a text that does not read as a date is shown as it came.
export function signedAtText(signedAt: string | null | undefined): string {
  if (!signedAt) return "-";
  const date = new Date(signedAt);
  return Number.isNaN(date.getTime()) ? signedAt : date.toLocaleString("zh-CN");
}

export function previewSummary(result: PreviewResult): Summary {
  const path: SummaryItem = { label: "路径", value: result.filePath, kind: "path" };
  if (!result.isSigned) {
    return {
      badge: "未签名",
      format: result.isObfuscated ? "ZEMO 混淆包" : "ASAR 普通包",
      items: [
        { label: "文件", value: String(result.fileCount) },
        { label: "合计体积", value: formatBytes(result.totalBytes) },
        path,
      ],
    };
  }
  const manifest = manifestVersions(result);
  const signerId = result.signerId ?? "";
  const items: SummaryItem[] = [
    { label: "签名协议", value: versionText(manifest?.signatureVersion, "v2") },
    { label: "证书版本", value: versionText(manifest?.certificateVersion, "v-") },
    { label: "应用名称", value: result.appName ?? "" },
    { label: "应用签名", value: result.appSignature ?? "", kind: "mono" },
    { label: "签名时间", value: signedAtText(result.signedAt) },
    { label: "签名者 ID", value: `${signerId.slice(0, 16)}...`, title: signerId },
  ];
  if (result.signerEmail) items.push({ label: "签名者邮箱", value: result.signerEmail });
  items.push({ label: "文件大小", value: formatBytes(result.totalBytes) }, path);
  return { badge: "已签名", format: "ZEMO 格式 v2", items };
}
