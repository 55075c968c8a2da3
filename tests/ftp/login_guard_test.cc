#include "ftp/login_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace strova {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class LoginGuardTest : public ::testing::Test {
 protected:
  milliseconds Refuse(const std::string& id, const std::string& address) {
    int32_t refused = 0;
    milliseconds delay = m_guard.OnRefused(id, address, m_now, &refused);
    m_nRefused = refused;
    return delay;
  }
  milliseconds Wait(const std::string& id, const std::string& address) {
    return m_guard.WaitBeforeCheck(id, address, m_now);
  }

  CLoginGuard m_guard;
  CLoginGuard::Clock::time_point m_now = CLoginGuard::Clock::now();
  int32_t m_nRefused = 0;
};

TEST_F(LoginGuardTest, PastTheFreeRefusalsEachOnePutsTheNextCheckOffLonger) {
  // Five free refusals of one member id, from addresses of their own.
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(Refuse("ann", "10.0.0." + std::to_string(i)), milliseconds(1000)) << i;
    EXPECT_EQ(m_nRefused, i);
    EXPECT_EQ(Wait("ANN", "10.0.0.99"), milliseconds(0)) << i;  // ids compare without case
  }
  const milliseconds expected[] = {milliseconds(2000),  milliseconds(4000),  milliseconds(8000),
                                   milliseconds(16000), milliseconds(32000), milliseconds(60000),
                                   milliseconds(60000)};
  for (milliseconds delay : expected) {
    EXPECT_EQ(Refuse("ann", "10.0.0.7"), delay);
    EXPECT_EQ(Wait("ann", "10.0.0.8"), delay);  // any address
    EXPECT_EQ(Wait("bob", "10.0.0.8"), milliseconds(0));
    m_now += delay;  // the next check runs when it may
  }
  EXPECT_EQ(m_nRefused, 12);
}

TEST_F(LoginGuardTest, ALoginClearsItsOwnIdOnlyAndNotTheAddress) {
  for (int i = 0; i < 20; ++i) Refuse(i % 2 == 0 ? "ann" : "eve", "10.0.0.1");
  EXPECT_GT(Wait("ann", "10.0.0.2"), milliseconds(0));
  EXPECT_GT(Wait("eve", "10.0.0.2"), milliseconds(0));
  // eve logs in: ann's count stays.
  m_guard.OnLoggedIn("eve");
  EXPECT_EQ(Wait("eve", "10.0.0.2"), milliseconds(0));
  EXPECT_GT(Wait("ann", "10.0.0.2"), milliseconds(0));
  // The 21st refusal from the address puts its next check off, whoever it
  // names; ann's own login clears ann, not the address.
  EXPECT_EQ(Refuse("carl", "10.0.0.1"), milliseconds(2000));
  m_guard.OnLoggedIn("ann");
  EXPECT_EQ(Wait("ann", "10.0.0.2"), milliseconds(0));
  EXPECT_EQ(Wait("ann", "10.0.0.1"), milliseconds(2000));
}

TEST_F(LoginGuardTest, CountsAreForgottenAMinuteAfterTheLastDelayAndStayBounded) {
  for (int i = 0; i < 6; ++i) Refuse("ann", "10.0.0.1");
  m_now += seconds(61);  // a minute after the 2 s delay ends, not before
  EXPECT_EQ(Refuse("ann", "10.0.0.1"), milliseconds(4000));
  m_now += seconds(4 + 60);
  EXPECT_EQ(Refuse("ann", "10.0.0.1"), milliseconds(1000));
  EXPECT_EQ(m_nRefused, 1);

  // Ever new ids: the table keeps at most its bound.
  for (size_t i = 0; i < CLoginGuard::kMaxEntries + 100; ++i) {
    Refuse("id" + std::to_string(i), "10.0.1." + std::to_string(i % 200));
  }
  EXPECT_LE(m_guard.member_entries(), CLoginGuard::kMaxEntries);
  EXPECT_LE(m_guard.address_entries(), 201u);
  // A very long id is kept cut: ids that share its start share its count.
  for (int i = 0; i < 6; ++i) Refuse(std::string(30000, 'x'), "10.0.2.1");
  EXPECT_GT(Wait(std::string(300, 'x'), "10.0.2.9"), milliseconds(0));
}

TEST_F(LoginGuardTest, LogsAtMostOnceASecondWithTheCountLeftOut) {
  int32_t unlogged = -1;
  EXPECT_TRUE(m_guard.ShouldLog(m_now, &unlogged));
  EXPECT_EQ(unlogged, 0);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(m_guard.ShouldLog(m_now + milliseconds(300 * i), &unlogged));
  EXPECT_TRUE(m_guard.ShouldLog(m_now + seconds(1), &unlogged));
  EXPECT_EQ(unlogged, 3);
}

}  // namespace
}  // namespace strova
