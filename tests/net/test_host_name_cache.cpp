/*
 * Tests Ipv4NameCache with an injected resolver and clock, the cache's system resolver, and the
 * local-network check IsLocalNetworkIpv4. The cache asks its resolver only once a stored address
 * is kKeepAddress old, or a stored failure kKeepFailure old. fresh_failure is set only on the
 * Resolve call that actually asked and failed.
 */
#include "service/net/host_name_cache.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "service/net/ipv4_calculator.h"

namespace corvane {
namespace {

TEST(Ipv4NameCacheTest, AnswersAreKeptBrieflyAndFailuresReportedOncePerAsk) {
  Ipv4NameCache::Clock::time_point now{};
  int asked = 0;
  std::string answer = "203.0.113.1";
  // The resolver counts its calls and throws when answer is empty, which is how a failure reaches
  // the cache. The clock returns the test's now, so time moves only when the test adds to it.
  Ipv4NameCache cache(
      "ftp.example.com",
      [&](const std::string& name) {
        EXPECT_EQ(name, "ftp.example.com");
        ++asked;
        if (answer.empty()) throw std::runtime_error("Name or service not known");
        return answer;
      },
      [&] { return now; });

  EXPECT_EQ(cache.Resolve().address, "203.0.113.1");
  answer = "203.0.113.2";  // the dynamic address changes
  // One second short of kKeepAddress the stored address is still served without asking.
  now += Ipv4NameCache::kKeepAddress - std::chrono::seconds(1);
  EXPECT_EQ(cache.Resolve().address, "203.0.113.1");
  EXPECT_EQ(asked, 1);
  // At exactly kKeepAddress the address has expired and the resolver is asked again.
  now += std::chrono::seconds(1);
  EXPECT_EQ(cache.Resolve().address, "203.0.113.2");
  EXPECT_EQ(asked, 2);

  answer.clear();  // the name stops resolving
  now += Ipv4NameCache::kKeepAddress;
  const Ipv4NameCache::Answer failed = cache.Resolve();
  EXPECT_EQ(failed.address, std::nullopt);
  EXPECT_EQ(failed.failure, "Name or service not known");
  EXPECT_TRUE(failed.fresh_failure);
  EXPECT_FALSE(cache.Resolve().fresh_failure);  // the same failure, not asked again
  EXPECT_EQ(asked, 3);
  answer = "203.0.113.3";
  // Once kKeepFailure has passed, the failure expires and a working name resolves again.
  now += Ipv4NameCache::kKeepFailure;
  EXPECT_EQ(cache.Resolve().address, "203.0.113.3");
}

TEST(Ipv4NameCacheTest, TheSystemResolverKnowsLocalhostAndAnAddress) {
  EXPECT_EQ(Ipv4NameCache::ResolveWithSystem("localhost"), "127.0.0.1");
  EXPECT_EQ(Ipv4NameCache::ResolveWithSystem("198.51.100.4"), "198.51.100.4");
  EXPECT_THROW(Ipv4NameCache::ResolveWithSystem("nonexistent.invalid"), std::runtime_error);
}

TEST(LocalNetworkTest, LoopbackPrivateLinkLocalAndSharedSpaceAreLocal) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},       {"127.255.0.9", true},
      {"10.1.2.3", true},        {"172.16.0.1", true},
      {"172.31.255.255", true},  {"172.32.0.1", false},
      {"172.15.255.255", false}, {"192.168.0.1", true},
      {"192.169.0.1", false},    {"169.254.10.1", true},
      {"100.64.0.1", true},      {"100.127.255.255", true},
      {"100.128.0.1", false},    {"203.0.113.7", false},
      {"8.8.8.8", false},        {"::1", false},
      {"not an address", false}, {"", false},
  };
  for (const auto& [address, local] : cases)
    EXPECT_EQ(IsLocalNetworkIpv4(address), local) << address;
}

}  // namespace
}  // namespace corvane
