import { memo, useMemo, useState, type KeyboardEvent } from "react";
import { installerLanguages, type InstallerLanguage } from "./installer-languages";

export interface SelectorChoice {
  id: string;
  label: string;
}

// Language mode offers the installer languages; list mode offers the given strings, each its own
// id and label.
export function selectorChoices(items?: readonly string[]): readonly SelectorChoice[] {
  return items ? items.map((item) => ({ id: item, label: item })) : installerLanguages;
}

export function filterChoices(choices: readonly SelectorChoice[], search: string): readonly SelectorChoice[] {
  if (search === "") return choices;
  const needle = search.toLowerCase();
  return choices.filter((c) => c.id.toLowerCase().includes(needle) || c.label.toLowerCase().includes(needle));
}

// A new id goes to the end; a chosen one leaves and the rest keep their order.
export function toggleValue(value: readonly string[], id: string): string[] {
  return value.includes(id) ? value.filter((v) => v !== id) : [...value, id];
}

// Tags follow the order of the choices, not the order in which they were ticked. A value that is
// not among the choices keeps its place in the value but shows no tag.
export function tagsOf(choices: readonly SelectorChoice[], value: readonly string[]): readonly SelectorChoice[] {
  return choices.filter((c) => value.includes(c.id));
}

export interface LanguageSelectorProps {
  value: readonly string[];
  onChange: (value: string[]) => void;
  items?: readonly string[];
  placeholder?: string;
  searchPlaceholder?: string;
}

// Drawn again only when a prop changes: a keystroke in another field of the form leaves it be.
export const LanguageSelector = memo(function LanguageSelector({ value, onChange, items, placeholder, searchPlaceholder }: LanguageSelectorProps) {
  const [search, setSearch] = useState("");
  const [open, setOpen] = useState(false);
  const listMode = items !== undefined;
  const choices = useMemo(() => selectorChoices(items), [items]);
  const matching = useMemo(() => filterChoices(choices, search), [choices, search]);
  const tags = useMemo(() => tagsOf(choices, value), [choices, value]);

  // The list closes only through its trigger: Escape and clicks elsewhere leave it open, so a
  // long pick across a search is not lost by a stray click.
  const onTriggerKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      setOpen((o) => !o);
    }
  };

  return (
    <div className="language-selector">
      <div
        className="language-selector-trigger"
        role="button"
        tabIndex={0}
        aria-expanded={open}
        aria-haspopup="listbox"
        onClick={() => setOpen((o) => !o)}
        onKeyDown={onTriggerKey}
      >
        <div className="language-tags">
          {tags.length === 0 ? (
            <span className="language-placeholder">{placeholder ?? (listMode ? "选择文件..." : "选择安装语言...")}</span>
          ) : (
            tags.map((tag) => (
              <span key={tag.id} className="language-tag">
                {tag.label}
                <button
                  type="button"
                  className="language-tag-remove"
                  aria-label={`移除 ${tag.label}`}
                  onClick={(event) => {
                    event.stopPropagation();
                    onChange(value.filter((v) => v !== tag.id));
                  }}
                  onKeyDown={(event) => event.stopPropagation()}
                >
                  ×
                </button>
              </span>
            ))
          )}
        </div>
        <span className="language-selector-arrow" aria-hidden="true">
          {open ? "▲" : "▼"}
        </span>
      </div>
      {open && (
        <div className="language-dropdown">
          <input
            className="language-search"
            autoFocus
            value={search}
            placeholder={searchPlaceholder ?? (listMode ? "搜索文件..." : "搜索语言...")}
            onChange={(event) => setSearch(event.target.value)}
          />
          <div className="language-list" role="listbox" aria-multiselectable="true">
            {matching.length === 0 ? (
              <div className="language-empty">无匹配结果</div>
            ) : (
              matching.map((choice) => <SelectorRow key={choice.id} choice={choice} listMode={listMode} value={value} onChange={onChange} />)
            )}
          </div>
        </div>
      )}
    </div>
  );
});

function SelectorRow({
  choice,
  listMode,
  value,
  onChange,
}: {
  choice: SelectorChoice | InstallerLanguage;
  listMode: boolean;
  value: readonly string[];
  onChange: (value: string[]) => void;
}) {
  const checked = value.includes(choice.id);
  return (
    <label className="language-item" role="option" aria-selected={checked}>
      <input type="checkbox" checked={checked} onChange={() => onChange(toggleValue(value, choice.id))} />
      {listMode ? (
        <span className="language-item-label language-item-label--mono">{choice.label}</span>
      ) : (
        <>
          <span className="language-item-id">{choice.id}</span>
          <span className="language-item-label">{choice.label}</span>
        </>
      )}
    </label>
  );
}
