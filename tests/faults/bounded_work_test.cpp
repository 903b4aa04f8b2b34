// The choice of chains ends, and is right, for requests from the whole
// signed 32-bit range; primality is checked here independently of the
// trial division that nearest_prime uses.
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "hash.h"

static uint64_t power_mod(uint64_t base, uint64_t exponent, uint64_t modulus)
{
    uint64_t result = 1;
    base %= modulus;
    for (; exponent != 0; exponent >>= 1) {
        if (exponent & 1)
            result = result * base % modulus; // operands below 2^32
        base = base * base % modulus;
    }
    return result;
}

// Miller-Rabin with the bases 2, 7 and 61, exact below 4759123141.
static bool is_prime(int64_t n)
{
    if (n < 2)
        return false;
    for (int64_t p : std::initializer_list<int64_t>{2, 3, 5, 7, 61})
        if (n % p == 0)
            return n == p;
    uint64_t d = static_cast<uint64_t>(n) - 1;
    int twos = 0;
    for (; d % 2 == 0; d /= 2)
        twos++;
    for (uint64_t a : std::initializer_list<uint64_t>{2, 7, 61}) {
        uint64_t x = power_mod(a, d, static_cast<uint64_t>(n));
        if (x == 1 || x == static_cast<uint64_t>(n) - 1)
            continue;
        bool composite = true;
        for (int i = 1; i < twos && composite; i++) {
            x = x * x % static_cast<uint64_t>(n);
            composite = x != static_cast<uint64_t>(n) - 1;
        }
        if (composite)
            return false;
    }
    return true;
}

TEST(IsPrime, KnowsItsCases)
{
    for (int64_t p : std::initializer_list<int64_t>{2, 3, 5, 7, 61, 65537, 1000003, 268435399,
                                                    2147483629, 2147483647})
        EXPECT_TRUE(is_prime(p)) << p;
    // 25326001 and 3215031751 fool some base sets; 2147483649 = 3 * 715827883.
    for (int64_t c : std::initializer_list<int64_t>{0, 1, 4, 9, 561, 25326001, 268435401,
                                                    2147483649, 3215031751})
        EXPECT_FALSE(is_prime(c)) << c;
}

// Requests spread over the whole range, its ends and the sizes around the
// largest chain array the allocator can serve.
static std::vector<int32_t> requests()
{
    std::vector<int32_t> r = {INT32_MIN, INT32_MIN + 1, -2, -1, 0, 1, 2, 3, 4,
                              268435398, 268435399, 268435400, 536870909, 536870910};
    for (int32_t k = 0; k < 200; k++)
        r.push_back(INT32_MAX - k);
    uint32_t x = 12345;
    for (int k = 0; k < 2000; k++) {
        x = x * 1103515245 + 12345;
        r.push_back(static_cast<int32_t>(x)); // both signs
    }
    return r;
}

TEST(NearestPrime, GivesTheSmallestPrimeNotBelowTheRequest)
{
    for (int32_t request : requests()) {
        int32_t chains = nearest_prime(request);
        if (request < 0) {
            // No divisor is tried, so only evenness changes the request.
            EXPECT_EQ(request % 2 == 0 ? request + 1 : request, chains) << request;
        } else if (request < 3) {
            EXPECT_EQ(request == 2 ? 3 : 1, chains) << request;
        } else {
            ASSERT_GE(chains, request) << request;
            ASSERT_TRUE(is_prime(chains)) << request << " gave " << chains;
            for (int64_t c = request; c < chains; c++)
                ASSERT_FALSE(is_prime(c)) << request << " gave " << chains << ", skipping " << c;
        }
    }
}
