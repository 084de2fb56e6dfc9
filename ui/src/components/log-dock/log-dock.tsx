import { useEffect, useRef, type KeyboardEvent } from "react";
import { Button } from "@heroui/react";
import { LogProgressBar } from "./log-progress-bar";
import { logLevelClass } from "./progress";
import "./log-dock.css";

export interface LogDockLine {
  id: string;
  time: string;
  level: string;
  message: string;
}

export interface LogDockProps {
  logs: LogDockLine[];
  expanded: boolean;
  onToggleExpanded: () => void;
  onClearLogs: () => void;
  isBuilding: boolean;
}

// Within this distance of the end the log still counts as "at the bottom" and keeps following.
const BOTTOM_SLACK_PX = 30;

export function LogDock({ logs, expanded, onToggleExpanded, onClearLogs, isBuilding }: LogDockProps) {
  const area = useRef<HTMLDivElement>(null);
  const scrolledAway = useRef(false);
  const lastScrollTop = useRef(0);

  // At the bottom clears the flag; away from it sets it, unless the view moved towards the end.
  // The smooth scroll to the newest line reports each of its steps, and a line that comes while it
  // is on its way leaves such a step more than the slack above the new end: counted as scrolling
  // away, it would stop the following one line short. Only a move up (or none) leaves the end.
  const onScroll = () => {
    const el = area.current;
    if (!el) return;
    const movedDown = el.scrollTop > lastScrollTop.current;
    lastScrollTop.current = el.scrollTop;
    if (el.scrollHeight - el.scrollTop - el.clientHeight < BOTTOM_SLACK_PX) scrolledAway.current = false;
    else if (!movedDown) scrolledAway.current = true;
  };

  // New lines pull the view down unless the user has scrolled away. The scroll waits for the next
  // frame so that the new lines are laid out first.
  useEffect(() => {
    if (scrolledAway.current) return;
    const id = requestAnimationFrame(() => {
      const el = area.current;
      if (el) el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
    });
    return () => cancelAnimationFrame(id);
  }, [logs]);

  // A change of size always jumps to the newest line, whatever the user had scrolled to.
  useEffect(() => {
    scrolledAway.current = false;
    const id = requestAnimationFrame(() => {
      const el = area.current;
      if (el) el.scrollTop = el.scrollHeight;
    });
    return () => cancelAnimationFrame(id);
  }, [expanded]);

  // Select-all inside the log selects the log text only, not the whole page.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== "a") return;
    event.preventDefault();
    const el = area.current;
    const selection = window.getSelection();
    if (!el || !selection) return;
    const range = document.createRange();
    range.selectNodeContents(el);
    selection.removeAllRanges();
    selection.addRange(range);
  };

  return (
    <div className="log-dock">
      <div className="log-dock-header">
        <div className="log-dock-left">
          <span className="log-dock-title">终端日志</span>
        </div>
        <div className="log-dock-actions">
          <Button size="sm" variant="ghost" className="log-dock-btn" isDisabled={isBuilding} onPress={onClearLogs}>
            清空
          </Button>
          <Button size="sm" variant="ghost" className="log-dock-btn" onPress={onToggleExpanded}>
            {expanded ? "收起" : "展开"}
          </Button>
        </div>
      </div>
      <div
        ref={area}
        className={`log-textarea ${expanded ? "is-expanded" : "is-collapsed"}`}
        tabIndex={0}
        role="log"
        aria-label="终端日志"
        onScroll={onScroll}
        onKeyDown={onKeyDown}
      >
        {logs.length === 0 ? (
          <div className="log-line log-dim">$ 暂无日志</div>
        ) : (
          logs.map((entry) => (
            <div key={entry.id} className={`log-line ${logLevelClass(entry.level)}`}>
              <span className="log-time">[{entry.time}]</span>{" "}
              {entry.level === "progress" ? <LogProgressBar message={entry.message} /> : entry.message}
            </div>
          ))
        )}
      </div>
    </div>
  );
}
