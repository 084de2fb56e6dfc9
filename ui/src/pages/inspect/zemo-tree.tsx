import { useState, type ReactElement } from "react";
import { formatBytes } from "../../lib/format-bytes";
import type { TreeNode } from "./preview-types";

export const ROOT_KEY = "__package_root__";

const INDENT_PX = 16;

function kindLetter(kind: string): string {
  if (kind === "directory") return "D";
  if (kind === "symlink") return "L";
  return "F";
}

// The tree of one package, drawn in the order the backend gives (directories, links, files).
// A closed node keeps the open state of its descendants, so reopening it shows them as they were.
export function ZemoTree({ root }: { root: TreeNode }) {
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set([ROOT_KEY]));

  const toggle = (key: string) =>
    setExpanded((current) => {
      const next = new Set(current);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  const rows: ReactElement[] = [];
  const walk = (node: TreeNode, key: string, level: number, isRoot: boolean) => {
    const children = node.children ?? [];
    const kind = isRoot ? "directory" : node.kind;
    const open = expanded.has(key);
    const hasCaret = kind === "directory" && children.length > 0;
    rows.push(
      <div
        key={key}
        className="zemo-tree-row"
        role="treeitem"
        aria-level={level + 1}
        aria-expanded={hasCaret ? open : undefined}
        style={{ paddingLeft: level * INDENT_PX + 4 }}
      >
        {hasCaret ? (
          <button
            type="button"
            className="zemo-tree-caret"
            aria-label={open ? "折叠" : "展开"}
            aria-expanded={open}
            onClick={() => toggle(key)}
          >
            {open ? "▼" : "▶"}
          </button>
        ) : (
          <span className="zemo-tree-caret-spacer" aria-hidden="true" />
        )}
        <span className={`zemo-tree-kind zemo-tree-kind--${kind}`} title={node.kind}>
          {kindLetter(kind)}
        </span>
        <span className={isRoot ? "zemo-tree-name zemo-tree-name--root" : "zemo-tree-name"}>{node.name}</span>
        {node.kind === "symlink" && node.linkTarget ? <span className="zemo-tree-link">→ {node.linkTarget}</span> : null}
        <span className="zemo-tree-meta">{formatBytes(node.size)}</span>
      </div>,
    );
    if (hasCaret && open) {
      for (const child of children) {
        walk(child, isRoot ? child.name : `${key}/${child.name}`, level + 1, false);
      }
    }
  };
  walk(root, ROOT_KEY, 0, true);

  return (
    <div className="zemo-tree" role="tree">
      {rows}
    </div>
  );
}
