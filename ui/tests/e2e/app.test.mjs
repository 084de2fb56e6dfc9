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

const storedSession = (user = { username: "tester", email: "tester@store.invalid" }) =>
  JSON.stringify({
    accessToken: "access-1",
    refreshToken: "refresh-1",
    accessExpiresAt: Date.now() + 3_600_000,
    refreshExpiresAt: Date.now() + 86_400_000,
    user,
    loggedAt: Date.now(),
  });

test("a stored session opens the working shell at #/build, and Back does not return to #/", async () => {
  const { page, context, errors } = await harness.open(started, {
    storage: { "brisolet.auth.session.v1": storedSession() },
  });
  await page.locator(".nav-link.active", { hasText: "构建中心" }).waitFor();
  assert.equal(new URL(page.url()).hash, "#/build");
  await page.getByRole("link", { name: "关于" }).click();
  assert.equal(new URL(page.url()).hash, "#/about");
  await page.goBack();
  assert.equal(new URL(page.url()).hash, "#/build");
  await page.goBack();
  assert.notEqual(new URL(page.url()).hash, "#/");
  assert.deepEqual(errors, []);
  await context.close();
});
