// A stand-in for the React developer tools' global hook, installed before React loads (React
// looks for it once, when react-dom is first evaluated). React calls onCommitFiberRoot after
// every commit; the counter walks the committed tree as the developer tools do: a subtree whose
// child list is the previous one was not visited, and a component fiber counts when it was
// mounted or carries React's PerformedWork flag (1). Counting starts with the first reset().
export function installRenderCounter() {
  const COMPONENT_TAGS = new Set([0, 1, 11, 14, 15]); // function, class, forwardRef, memo, simple memo
  const counter = { on: false, commits: 0, fibers: [] };
  const walk = (fiber, previous) => {
    if (COMPONENT_TAGS.has(fiber.tag) && (previous === null || (fiber.flags & 1) !== 0)) counter.fibers.push(fiber);
    if (previous !== null && fiber.child === previous.child) return;
    for (let child = fiber.child; child !== null; child = child.sibling) walk(child, child.alternate);
  };
  const nameOf = (fiber) => {
    const type = fiber.type?.type ?? fiber.type?.render ?? fiber.type;
    return type?.displayName || type?.name || "?";
  };
  globalThis.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject: () => 1,
    checkDCE() {},
    onScheduleFiberRoot() {},
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    onCommitFiberRoot(_id, root) {
      if (!counter.on) return;
      counter.commits += 1;
      walk(root.current, root.current.alternate);
    },
  };
  globalThis.__renderCounter = {
    reset() {
      counter.on = true;
      counter.commits = 0;
      counter.fibers = [];
    },
    /** The renders since the last reset, and their count per component name. */
    read() {
      const names = {};
      for (const fiber of counter.fibers) names[nameOf(fiber)] = (names[nameOf(fiber)] ?? 0) + 1;
      return { renders: counter.fibers.length, commits: counter.commits, names };
    },
    /** Per render since the last reset, the names of its component and of each component above it, innermost first. */
    paths() {
      return counter.fibers.map((fiber) => {
        const path = [];
        for (let f = fiber; f !== null; f = f.return) if (COMPONENT_TAGS.has(f.tag)) path.push(nameOf(f));
        return path;
      });
    },
  };
}
