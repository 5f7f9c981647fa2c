// Loopback stand-ins set up through the window as a person would (a local OpenAI-compatible
// language model typed into Settings, which the program then asks for its models), and speech
// from espeak-ng on the fake audio host.
import assert from "node:assert/strict";
import path from "node:path";

import { appSettings, eventually, journey, pastOnboarding, startLanguageModelStandIn, useLanguageModelServer, writeSpeechHost } from "../desktop.mjs";

journey("a local language model's address typed into Settings is asked for its models and used for meetings", async ({ s, desktop }) => {
  const model = await startLanguageModelStandIn({ models: ["stand-in-llama"] });
  try {
    await pastOnboarding(s);
    await useLanguageModelServer(s, desktop, { baseUrl: model.baseUrl, model: "stand-in-llama" });
    await eventually("the stand-in asked for its models", () => model.asked("/v1/models").length > 0);
    const settings = await appSettings(s);
    assert.equal(settings.post_process_providers.find((p) => p.id === "custom").base_url, model.baseUrl);
    assert.equal(settings.post_process_models.custom, "stand-in-llama");
  } finally {
    await model.close();
  }
});

journey("espeak-ng speech on the fake audio host is a microphone the program offers", async ({ s }) => {
  await pastOnboarding(s);
  const microphones = await s.invoke("get_available_microphones");
  assert.ok(JSON.stringify(microphones).includes("Desk Mic"), JSON.stringify(microphones));
}, {
  session: async (artifacts) => ({
    audio: await writeSpeechHost(path.join(artifacts, "audio"), { microphone: "Good morning, this is the weekly planning call." }),
  }),
});
