import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent } from "react";
import { Button, Card, Spinner } from "@heroui/react";
import { appWindow, invoke, openDialog, type DragDropEvent } from "../../platform";
import { showToast } from "../../components/toast-region";
import type { PreviewResult } from "./preview-types";
import { previewSummary } from "./summaries";
import { ZemoTree } from "./zemo-tree";
import "./inspect-page.css";

const NOT_A_PACKAGE = "请拖入 .zemo 文件";

function isPackagePath(path: string): boolean {
  return path.toLowerCase().endsWith(".zemo");
}

function messageOf(reason: unknown): string {
  return typeof reason === "string" ? reason : reason instanceof Error ? reason.message : String(reason);
}

// A path taken from a DOM drop. File managers put file URLs in "text/uri-list", percent-encoded
// ("a%20b.zemo"), so those are decoded; a text that is not valid percent-encoding stays as it is.
export function droppedPath(data: {
  filePath?: string;
  fileName?: string;
  uriList?: string;
  plain?: string;
}): string {
  let text: string;
  let fromUri = false;
  if (data.filePath) text = data.filePath;
  else if (data.fileName) text = data.fileName;
  else if (data.uriList) {
    // A URI list may hold comment lines and several URIs; the first URI is the dropped file.
    text = data.uriList.split(/\r?\n/).find((line) => line.trim() !== "" && !line.startsWith("#")) ?? "";
    fromUri = true;
  } else text = data.plain ?? "";
  text = text.trim().replace(/^file:\/\//, "").trim();
  if (fromUri) {
    try {
      text = decodeURIComponent(text);
    } catch {
      // keep the text as it came
    }
  }
  return text;
}

// `startFolder`: where the package dialog starts, the open configuration's folder ("" without one:
// the window then starts it in the home folder).
export function InspectPage({ startFolder = "" }: { startFolder?: string }) {
  const [loading, setLoading] = useState(false);
  const [result, setResult] = useState<PreviewResult | null>(null);
  const [dragActive, setDragActive] = useState(false);
  const loadingRef = useRef(false);
  const mounted = useRef(true);

  const previewPackage = useCallback(async (path: unknown) => {
    if (typeof path !== "string" || path === "") return;
    loadingRef.current = true;
    setLoading(true);
    setResult(null);
    try {
      const answer = await invoke<PreviewResult>("preview_zemo", { path });
      if (!mounted.current) return;
      setResult(answer);
      showToast("success", answer.isSigned ? "已预览签名包信息" : "已解析资源包结构");
    } catch (reason) {
      if (mounted.current) showToast("danger", messageOf(reason));
    } finally {
      loadingRef.current = false;
      if (mounted.current) setLoading(false);
    }
  }, []);

  const pickPackageFile = async () => {
    const chosen = await openDialog({
      title: "选择 zemo 文件",
      multiple: false,
      directory: false,
      filters: [{ name: "ZEMO", extensions: ["zemo"] }],
      ...(startFolder ? { defaultPath: startFolder } : {}),
    }).catch(() => null);
    if (typeof chosen === "string") await previewPackage(chosen);
  };

  // Files dragged from the desktop arrive as the window's native drop events, with real paths.
  useEffect(() => {
    mounted.current = true;
    let stop: (() => void) | null = null;
    let live = true;
    const onNative = (event: DragDropEvent) => {
      if (loadingRef.current) return;
      if (event.type === "over") setDragActive(true);
      else if (event.type === "leave") setDragActive(false);
      else if (event.type === "drop") {
        setDragActive(false);
        const path = (event.paths?.[0] ?? "").trim();
        if (path === "") showToast("warning", "未读取到文件路径，请点击按钮选择文件");
        else if (!isPackagePath(path)) showToast("warning", NOT_A_PACKAGE);
        else void previewPackage(path);
      }
    };
    appWindow.onDragDrop(onNative).then(
      (unlisten) => {
        if (live) stop = unlisten;
        else unlisten();
      },
      () => undefined,
    );
    return () => {
      live = false;
      mounted.current = false;
      stop?.();
    };
  }, [previewPackage]);

  // The highlight must not stick when a drag ends anywhere else or the window goes away.
  useEffect(() => {
    const clear = () => setDragActive(false);
    const onVisibility = () => {
      if (document.visibilityState === "hidden") clear();
    };
    const events = ["dragend", "drop", "dragleave"] as const;
    for (const name of events) window.addEventListener(name, clear);
    window.addEventListener("blur", clear);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      for (const name of events) window.removeEventListener(name, clear);
      window.removeEventListener("blur", clear);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);

  const onDragOver = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    if (!loadingRef.current) setDragActive(true);
  };

  const onDrop = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    if (loadingRef.current) return;
    setDragActive(false);
    const file = event.dataTransfer.files?.[0] as (File & { path?: string }) | undefined;
    const path = droppedPath({
      filePath: file?.path,
      fileName: file?.name,
      uriList: event.dataTransfer.getData("text/uri-list"),
      plain: event.dataTransfer.getData("text/plain"),
    });
    if (!isPackagePath(path)) showToast("warning", NOT_A_PACKAGE);
    else void previewPackage(path);
  };

  const zoneClass = ["inspect-dropzone-card", dragActive ? "is-drag-active" : "", loading ? "is-dropzone-disabled" : ""]
    .filter(Boolean)
    .join(" ");

  return (
    <div className="inspect-page">
      <div className="inspect-toolbar">
        <div>
          <h1 className="inspect-title">资源包浏览</h1>
          <p className="subtext inspect-subtitle">预览 .zemo 文件信息。签名包可查看签名详情，未签名包可查看目录结构。</p>
        </div>
      </div>
      <Card className={zoneClass} onDragOver={onDragOver} onDragLeave={() => setDragActive(false)} onDrop={onDrop}>
        <div className="inspect-dropzone-content">
          <div className="inspect-dropzone-icon" aria-hidden="true">
            📦
          </div>
          <div className="inspect-dropzone-title">{dragActive ? "松开以上传并解析" : "拖拽 .zemo 文件到这里"}</div>
          <div className="inspect-dropzone-subtitle">支持将文件从资源管理器拖入，也可点击按钮选择文件</div>
          <Button variant="primary" isDisabled={loading} onPress={pickPackageFile}>
            选择 zemo 文件
          </Button>
        </div>
      </Card>
      {result ? (
        <PreviewBody result={result} />
      ) : loading ? (
        <div className="inspect-loading">
          <Spinner size="lg" />
          <span className="muted-text">正在解析…</span>
        </div>
      ) : (
        <Card className="inspect-empty-card">
          <span className="muted-text">请选择 .zemo 文件以预览内容。</span>
        </Card>
      )}
    </div>
  );
}

function PreviewBody({ result }: { result: PreviewResult }) {
  const summary = useMemo(() => previewSummary(result), [result]);
  const children = result.root?.children ?? [];
  return (
    <div className="inspect-body">
      <Card className="inspect-summary-card">
        <div className="inspect-summary-head">
          <span className={result.isSigned ? "inspect-badge inspect-badge--signed" : "inspect-badge"}>{summary.badge}</span>
          <span className="inspect-format">{summary.format}</span>
        </div>
        <div className="inspect-summary-grid">
          {summary.items.map((item) => (
            <div
              key={item.label}
              className={item.kind === "path" ? "inspect-summary-item inspect-summary-path-wrap" : "inspect-summary-item"}
              title={item.title}
            >
              <div className="inspect-summary-k">{item.label}</div>
              <div
                className={
                  item.kind === "path"
                    ? "inspect-summary-v inspect-summary-path"
                    : item.kind === "mono"
                      ? "inspect-summary-v inspect-summary-v--mono"
                      : "inspect-summary-v"
                }
              >
                {item.value}
              </div>
            </div>
          ))}
        </div>
      </Card>
      <Card className="inspect-tree-card">
        <div className="inspect-tree-head">{result.isSigned ? "签名信息" : "目录结构"}</div>
        <div className="inspect-tree-scroll">
          {result.isSigned ? (
            <pre className="inspect-manifest">{result.signatureInfoJson ?? ""}</pre>
          ) : children.length === 0 || !result.root ? (
            <span className="muted-text">包内无文件条目</span>
          ) : (
            <ZemoTree key={result.filePath} root={result.root} />
          )}
        </div>
      </Card>
    </div>
  );
}
