import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startHarness } from "./harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const started = {
  commands: {
    check_for_updates: { value: "no_update" },
    oauth_deep_link_from_args: { value: null },
    brisolet_url_from_argv: { value: null },
  },
};

test("the start page draws with the program version", async () => {
  const { page, context, errors } = await harness.open({ ...started, version: "0.9.1" });
  await page.getByText("0.9.1").waitFor();
  assert.deepEqual(errors, []);
  await context.close();
});
