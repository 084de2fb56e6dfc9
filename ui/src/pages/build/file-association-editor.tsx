import { memo, useState, type KeyboardEvent } from "react";
import { Button, Input } from "@heroui/react";

export interface FileAssociation {
  ext: string;
  description: string;
}

// The list after adding one association, or null when nothing is added: an empty extension, or
// one already listed (compared without regard to case). Extensions are kept with their dot.
export function addAssociation(
  list: readonly FileAssociation[],
  extText: string,
  descriptionText: string,
): FileAssociation[] | null {
  const trimmed = extText.trim();
  if (trimmed === "") return null;
  const ext = trimmed.startsWith(".") ? trimmed : `.${trimmed}`;
  if (list.some((a) => a.ext.toLowerCase() === ext.toLowerCase())) return null;
  const description = descriptionText.trim() || `${ext} 文件`;
  return [...list, { ext, description }];
}

export interface FileAssociationEditorProps {
  associations: readonly FileAssociation[];
  onChange: (associations: FileAssociation[]) => void;
}

// Drawn again only when a prop changes or its own add row is edited.
export const FileAssociationEditor = memo(function FileAssociationEditor({ associations, onChange }: FileAssociationEditorProps) {
  const [ext, setExt] = useState("");
  const [description, setDescription] = useState("");
  const [adding, setAdding] = useState(false);

  const add = () => {
    const next = addAssociation(associations, ext, description);
    if (!next) return;
    onChange(next);
    setExt("");
    setDescription("");
    setAdding(false);
  };

  // Closing keeps the typed texts for the next opening.
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      add();
    } else if (event.key === "Escape") {
      event.preventDefault();
      setAdding(false);
    }
  };

  return (
    <div className="field-group">
      <label className="field-label">文件关联（可选）</label>
      {associations.length > 0 && (
        <div className="fa-list">
          {associations.map((a, index) => (
            <div key={`${index}-${a.ext}`} className="fa-item">
              <span className="fa-ext">{a.ext}</span>
              <span className="fa-desc">{a.description}</span>
              <button
                type="button"
                className="fa-remove"
                title="删除"
                aria-label="删除"
                onClick={() => onChange(associations.filter((_, i) => i !== index))}
              >
                ×
              </button>
            </div>
          ))}
        </div>
      )}
      {adding ? (
        <div className="fa-add-row">
          <Input
            className="fa-input-ext"
            autoFocus
            aria-label="扩展名"
            placeholder="扩展名（如 vesk）"
            value={ext}
            onChange={(event) => setExt(event.target.value)}
            onKeyDown={onKey}
          />
          <Input
            className="fa-input-desc"
            aria-label="描述"
            placeholder="描述（如 Vesk 模块文件）"
            value={description}
            onChange={(event) => setDescription(event.target.value)}
            onKeyDown={onKey}
          />
          <Button size="sm" variant="primary" onPress={add}>
            确认
          </Button>
          <Button size="sm" variant="tertiary" onPress={() => setAdding(false)}>
            取消
          </Button>
        </div>
      ) : (
        <div>
          <Button size="sm" variant="tertiary" onPress={() => setAdding(true)}>
            + 添加关联
          </Button>
        </div>
      )}
    </div>
  );
});
