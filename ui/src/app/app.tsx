import { useEffect, useState } from "react";
import { getVersion } from "../platform";

export function App() {
  const [version, setVersion] = useState("");
  useEffect(() => {
    getVersion().then(setVersion, () => setVersion(""));
  }, []);
  return (
    <main className="app-shell">
      <h1>Brisolet</h1>
      <p>{version}</p>
    </main>
  );
}
