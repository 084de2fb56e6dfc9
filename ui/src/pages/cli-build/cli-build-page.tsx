import { useEffect, useRef, useState } from "react";
import Markdown, { type Components } from "react-markdown";
import rehypeRaw from "rehype-raw";
import remarkGfm from "remark-gfm";
import { Card } from "@heroui/react";
import tutorial from "./tutorial.md?raw";
import { activeHeading, tutorialToc } from "./toc";
import "./cli-build-page.css";

// A click scrolls smoothly past the other headings; the highlight stays on the clicked entry
// until the scroll has settled.
const CLICK_HOLD_MS = 1000;
const FIRST_CHECK_MS = 100;

// Links leave the application window: a new-window link goes to the system browser.
const components: Components = {
  a: ({ node: _node, ...props }) => <a {...props} target="_blank" rel="noopener noreferrer" />,
};

// The document is the page's own fixed text; the renderer lets its raw HTML through so the
// section headings keep their ids.
export function CliBuildPage() {
  const [activeId, setActiveId] = useState(tutorialToc[0].id);
  const article = useRef<HTMLDivElement>(null);
  const clickScrolling = useRef(false);
  const holdTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    const check = () => {
      if (clickScrolling.current || !article.current) return;
      const boxes = [...article.current.querySelectorAll<HTMLHeadingElement>("h2[id]")].map((h) => {
        const rect = h.getBoundingClientRect();
        return { id: h.id, top: rect.top, bottom: rect.bottom };
      });
      const id = activeHeading(boxes);
      if (id !== null) setActiveId(id);
    };
    const scroller = document.querySelector(".content");
    scroller?.addEventListener("scroll", check, { passive: true });
    const first = setTimeout(check, FIRST_CHECK_MS);
    return () => {
      scroller?.removeEventListener("scroll", check);
      clearTimeout(first);
      if (holdTimer.current !== null) clearTimeout(holdTimer.current);
    };
  }, []);

  const goTo = (id: string) => {
    const heading = document.getElementById(id);
    if (!heading) return;
    clickScrolling.current = true;
    setActiveId(id);
    heading.scrollIntoView({ behavior: "smooth", block: "start" });
    if (holdTimer.current !== null) clearTimeout(holdTimer.current);
    holdTimer.current = setTimeout(() => {
      clickScrolling.current = false;
      holdTimer.current = null;
    }, CLICK_HOLD_MS);
  };

  return (
    <div className="cli-build-page">
      <nav className="cli-build-toc" aria-label="目录">
        <div className="cli-build-toc-title">目录</div>
        {tutorialToc.map((entry) => (
          <button
            key={entry.id}
            type="button"
            className={entry.id === activeId ? "cli-build-toc-item active" : "cli-build-toc-item"}
            aria-current={entry.id === activeId ? "location" : undefined}
            onClick={() => goTo(entry.id)}
          >
            {entry.label}
          </button>
        ))}
      </nav>
      <Card className="cli-build-card">
        <div ref={article} className="cli-build-doc">
          <Markdown remarkPlugins={[remarkGfm]} rehypePlugins={[rehypeRaw]} components={components}>
            {tutorial}
          </Markdown>
        </div>
      </Card>
    </div>
  );
}
