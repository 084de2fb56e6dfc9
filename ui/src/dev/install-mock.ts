// Development and end-to-end entry, first step: a mock shell stands in for the desktop program.
// A test sets window.__brisoletMockScenario before the page loads; window.__brisoletMock drives
// it afterwards.
import { installMockBridge, type MockBridge, type MockScenario } from "../mock/mock-bridge";

declare global {
  interface Window {
    __brisoletMockScenario?: MockScenario;
    __brisoletMock?: MockBridge;
  }
}

const developmentScenario: MockScenario = {
  commands: {
    check_for_updates: { value: "no_update" },
    oauth_deep_link_from_args: { value: null },
    brisolet_url_from_argv: { value: null },
  },
};

window.__brisoletMock = installMockBridge(window.__brisoletMockScenario ?? developmentScenario);
