/*
 * Pins how environment settings become a chat request for OpenAI, Azure and Ollama. Each family
 * has a check whether it is configured and a builder that returns URL, headers and model, or a
 * BuildRequestFailure with the model name known so far and an error class. Ollama may have to ask
 * its server which models it has, so its tests run against a loopback server or a closed port. The
 * last tests cover model ids, the rule for reasoning models and the fixed settings of each family.
 */
#include "klovi/summarize/openai_compat_config.h"

#include <gtest/gtest.h>

#include "klovi/summarize/url_session_transport.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/raw_http_server.h"
#include "openai_compat_factory.h"
#include "support/loopback_transport.h"

namespace klovi::summarize {
namespace {

using namespace OpenAICompatFactory;
using klovi::testing::LoopbackServer;

// It must stand above the reference below: within one file such objects are initialized in order,
// and the reference is taken from this pointer.
const std::shared_ptr<URLSessionTransport> kTransportOwner = testing::loopbackTransport();

const URLSessionTransport& kTransport = *kTransportOwner;

TEST(OpenAIConfigTest, KeyAndModelRules) {
  EXPECT_FALSE(openAIConfigured({}, kTransport));
  EXPECT_FALSE(openAIConfigured({{"OPENAI_API_KEY", ""}}, kTransport));
  // The key is checked for being empty but isn't trimmed, so three spaces count as a key. They
  // reach the header unchanged, after the one space that follows Bearer.
  EXPECT_TRUE(openAIConfigured({{"OPENAI_API_KEY", "   "}}, kTransport));

  auto spaces = openAIRequest({{"OPENAI_API_KEY", "   "}, {"OPENAI_MODEL", ""}}, kTransport);
  ASSERT_TRUE(spaces.has_value());
  EXPECT_EQ(spaces->url, "https://api.openai.com/v1/chat/completions");
  EXPECT_EQ(spaces->model, "gpt-6-luna");
  ASSERT_EQ(spaces->headers.size(), 1u);
  EXPECT_EQ(spaces->headers[0].first, "Authorization");
  EXPECT_EQ(spaces->headers[0].second, "Bearer    ");

  auto named = openAIRequest({{"OPENAI_API_KEY", "k"}, {"OPENAI_MODEL", "gpt-4o"}}, kTransport);
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->model, "gpt-4o");

  auto missing = openAIRequest({{"OPENAI_MODEL", "gpt-4o"}}, kTransport);
  ASSERT_FALSE(missing.has_value());
  // The failure still names the model: the one that was set, or the default if none was.
  EXPECT_EQ(missing.error(), (BuildRequestFailure{"gpt-4o", ErrorClass::auth}));
  EXPECT_EQ(openAIRequest({}, kTransport).error(),
            (BuildRequestFailure{"gpt-6-luna", ErrorClass::auth}));
}

// A complete set of Azure settings except the API version, which has a default. The tests below
// add to it, blank a value or remove one.
EnvMap azureEnv(std::string endpoint) {
  return {{"AZURE_OPENAI_ENDPOINT", std::move(endpoint)},
          {"AZURE_OPENAI_API_KEY", "az-key"},
          {"AZURE_OPENAI_DEPLOYMENT", "summ"}};
}

TEST(AzureConfigTest, UrlTable) {
  struct Case {
    const char* endpoint;
    const char* version;  // nullptr: not set
    const char* url;
  };
  // One slash is cut from the end of the endpoint, so "com//" still leaves "com//openai" in the
  // URL. A version that is unset or empty becomes 2024-10-21.
  const Case cases[] = {
      {"https://r.openai.azure.com", nullptr,
       "https://r.openai.azure.com/openai/deployments/summ/chat/"
       "completions?api-version=2024-10-21"},
      {"https://r.openai.azure.com/", "",
       "https://r.openai.azure.com/openai/deployments/summ/chat/"
       "completions?api-version=2024-10-21"},
      {"https://r.openai.azure.com//", "2025-01-01",
       "https://r.openai.azure.com//openai/deployments/summ/chat/"
       "completions?api-version=2025-01-01"},
  };
  for (const Case& c : cases) {
    EnvMap env = azureEnv(c.endpoint);
    if (c.version) env["AZURE_OPENAI_API_VERSION"] = c.version;
    EXPECT_TRUE(azureConfigured(env, kTransport));
    auto built = azureRequest(env, kTransport);
    ASSERT_TRUE(built.has_value()) << c.endpoint;
    EXPECT_EQ(built->url, c.url);
    // Azure picks the model by deployment, so the deployment name is reported as the model. The
    // key travels in an api-key header, not as a Bearer value.
    EXPECT_EQ(built->model, "summ");
    EXPECT_EQ(built->headers,
              (std::vector<std::pair<std::string, std::string>>{{"api-key", "az-key"}}));
  }
}

TEST(AzureConfigTest, Failures) {
  EnvMap noDeployment = azureEnv("https://r.openai.azure.com");
  noDeployment.erase("AZURE_OPENAI_DEPLOYMENT");
  EXPECT_FALSE(azureConfigured(noDeployment, kTransport));
  // Without a deployment there is no model to name, so the failure carries an empty one. With only
  // the key missing, as below, it carries "summ".
  EXPECT_EQ(azureRequest(noDeployment, kTransport).error(),
            (BuildRequestFailure{"", ErrorClass::auth}));

  EnvMap noKey = azureEnv("https://r.openai.azure.com");
  noKey["AZURE_OPENAI_API_KEY"] = "";
  EXPECT_FALSE(azureConfigured(noKey, kTransport));
  EXPECT_EQ(azureRequest(noKey, kTransport).error(),
            (BuildRequestFailure{"summ", ErrorClass::auth}));

  // The settings are complete here but give no usable URL, so the class is other, not auth: a
  // space in the host, no scheme, an unclosed bracket.
  for (const char* bad : {"https://exa mple.com", "no scheme at all", "http://[::1"}) {
    auto built = azureRequest(azureEnv(bad), kTransport);
    ASSERT_FALSE(built.has_value()) << bad;
    EXPECT_EQ(built.error(), (BuildRequestFailure{"summ", ErrorClass::other})) << bad;
  }
}

TEST(OllamaConfigTest, FirstListedModelWhenNoneIsSet) {
  LoopbackServer server;
  server.server().Get(
      "/api/tags",
      LoopbackServer::reply(200, R"({"models":[{"name":"qwen3:8b"},{"name":"llama3"}]})"));
  server.start();
  // A model of nothing but whitespace counts as unset, so the server is asked and its first entry,
  // qwen3:8b, is taken.
  EnvMap env{{"OLLAMA_ENDPOINT", server.url("/")}, {"OLLAMA_MODEL", "  \n"}};
  EXPECT_TRUE(ollamaConfigured(env, kTransport));
  auto built = ollamaRequest(env, kTransport);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->model, "qwen3:8b");
  EXPECT_EQ(built->url, server.url("/v1/chat/completions"));
  ASSERT_EQ(built->headers.size(), 1u);
  EXPECT_EQ(built->headers[0].first, "Authorization");

  // A model that is set is trimmed and used as it is. The server doesn't list mistral, and the
  // request is built all the same.
  env["OLLAMA_MODEL"] = " mistral ";
  env["OLLAMA_API_KEY"] = "olk";
  auto named = ollamaRequest(env, kTransport);
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->model, "mistral");
  EXPECT_EQ(named->headers[0].second, "Bearer olk");
}

TEST(OllamaConfigTest, ServerDownIsNotConfiguredAndFailsWithoutModel) {
  EnvMap env{{"OLLAMA_ENDPOINT",
              "http://127.0.0.1:" + std::to_string(klovi::testing::RawHttpServer::closedPort())}};
  EXPECT_FALSE(ollamaConfigured(env, kTransport));
  // With no model set and no server to ask, the name stays empty. The class is other because no
  // key is missing: Ollama does without one.
  EXPECT_EQ(ollamaRequest(env, kTransport).error(), (BuildRequestFailure{"", ErrorClass::other}));
}

TEST(ModelIdTest, NormalizedTable) {
  // Ids are lowercased, and a fine-tuned one is cut down to its base: "FT:GPT-5-MINI:org:x" loses
  // the prefix and what follows the next colon. A bare "ft:" leaves an empty id.
  const std::pair<const char*, const char*> cases[] = {
      {"FT:GPT-5-MINI:org:x", "gpt-5-mini"},
      {"ft:", ""},
      {"O3-Mini", "o3-mini"},
      {"ft:gpt-4o", "gpt-4o"},
      {"gpt-4o", "gpt-4o"},
  };
  for (const auto& [id, expected] : cases) {
    EXPECT_EQ(OpenAICompatConfig::normalizedModelId(id), expected) << id;
  }
}

TEST(ModelIdTest, ReasoningModelTable) {
  const std::string openai(openAIChatCompletionsURL);
  for (const char* id :
       {"o1", "o3-mini", "gpt-5", "gpt-6-luna", "chat-latest", "ft:gpt-5:org:1", "O4-MINI"}) {
    EXPECT_TRUE(OpenAICompatConfig::isReasoningModel(openai, id)) << id;
    // The host is compared without regard to case, and the path plays no part.
    EXPECT_TRUE(OpenAICompatConfig::isReasoningModel("https://API.OpenAI.com/v1/x", id)) << id;
  }
  // A near miss must not count: "omni" and "o" lack a digit after the o, and "my-gpt-5" has the
  // family name in the wrong place.
  for (const char* id : {"gpt-4o", "chatgpt-4o-latest", "omni", "o", "my-gpt-5"}) {
    EXPECT_FALSE(OpenAICompatConfig::isReasoningModel(openai, id)) << id;
  }
  // The model alone isn't enough. The same o3-mini is refused for other hosts, even with o3 in the
  // Azure path, and for text that isn't a URL.
  for (const char* url :
       {"http://localhost:11434/v1/chat/completions",
        "https://r.openai.azure.com/openai/deployments/o3/chat/completions", "not a url"}) {
    EXPECT_FALSE(OpenAICompatConfig::isReasoningModel(url, "o3-mini")) << url;
  }
}

TEST(FactoryTest, ThreeFamilies) {
  EXPECT_EQ(openAIConfig().name, "openai");
  EXPECT_EQ(openAIConfig().reasoningRetryAllowance, 14384);
  EXPECT_FALSE(openAIConfig().sendsReasoningEffortNone);
  EXPECT_EQ(azureConfig().name, "azure");
  // Azure alone has no retry allowance, and below, Ollama alone sends the reasoning effort as
  // none.
  EXPECT_EQ(azureConfig().reasoningRetryAllowance, std::nullopt);
  EXPECT_FALSE(azureConfig().sendsReasoningEffortNone);
  EXPECT_EQ(ollamaConfig().name, "ollama");
  EXPECT_EQ(ollamaConfig().reasoningRetryAllowance, 14384);
  EXPECT_TRUE(ollamaConfig().sendsReasoningEffortNone);
  auto transport = testing::loopbackTransport();
  // The memo takes its clock from the transport, so both go by the same time, and one memo is
  // shared by the three providers.
  auto memo = std::make_shared<ReasoningEffortMemo>(transport->clock());
  EXPECT_EQ(openAI(transport, memo).name(), "openai");
  EXPECT_EQ(azure(transport, memo).name(), "azure");
  EXPECT_EQ(ollama(transport, memo).name(), "ollama");
}

}  // namespace
}  // namespace klovi::summarize
