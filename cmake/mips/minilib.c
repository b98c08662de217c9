/* The few routines gcc may call on its own in freestanding MIPS I code:
   memory block helpers and 64-bit division and shifts. Debian's libgcc is
   MIPS32 code, so fixtures carry their own. */
typedef unsigned int u32;
typedef unsigned long long u64;
typedef long long s64;
typedef unsigned long size_t;

void* memcpy(void* d, const void* s, size_t n) {
    unsigned char* dp = d;
    const unsigned char* sp = s;
    while (n--) *dp++ = *sp++;
    return d;
}

void* memmove(void* d, const void* s, size_t n) {
    unsigned char* dp = d;
    const unsigned char* sp = s;
    /* With the destination below the source, a forward copy reads each byte before it is
       overwritten; otherwise the copy runs from the last byte down for the same reason. */
    if (dp < sp) {
        while (n--) *dp++ = *sp++;
    } else {
        while (n--) dp[n] = sp[n];
    }
    return d;
}

void* memset(void* d, int c, size_t n) {
    unsigned char* dp = d;
    while (n--) *dp++ = (unsigned char)c;
    return d;
}

int memcmp(const void* a, const void* b, size_t n) {
    const unsigned char* x = a;
    const unsigned char* y = b;
    for (; n; --n, ++x, ++y)
        if (*x != *y) return *x - *y;
    return 0;
}

/* Shift-and-subtract division, one quotient bit a step from the top. For 7 / 2 the last three
   steps leave r at 1, 1, 1 and set bits 1 and 0, giving 3 remainder 1. */
static u64 udivmod64(u64 n, u64 d, u64* rem) {
    u64 q = 0, r = 0;
    int i;
    /* A zero divisor does not trap: the quotient is all ones and the remainder is n. */
    if (d == 0) {
        if (rem) *rem = n;
        return ~0ull;
    }
    for (i = 63; i >= 0; --i) {
        r = (r << 1) | ((n >> i) & 1);
        if (r >= d) {
            r -= d;
            q |= 1ull << i;
        }
    }
    if (rem) *rem = r;
    return q;
}

u64 __udivdi3(u64 n, u64 d) { return udivmod64(n, d, 0); }
u64 __umoddi3(u64 n, u64 d) {
    u64 r;
    udivmod64(n, d, &r);
    return r;
}
s64 __divdi3(s64 n, s64 d) {
    int neg = (n < 0) != (d < 0);
    /* Divides magnitudes, negated as unsigned so that the most negative value does not overflow. */
    u64 q = udivmod64(n < 0 ? -(u64)n : (u64)n, d < 0 ? -(u64)d : (u64)d, 0);
    return neg ? -(s64)q : (s64)q;
}
s64 __moddi3(s64 n, s64 d) {
    u64 r;
    udivmod64(n < 0 ? -(u64)n : (u64)n, d < 0 ? -(u64)d : (u64)d, &r);
    /* The remainder takes the dividend's sign: -7 % 2 is -1, 7 % -2 is 1. */
    return n < 0 ? -(s64)r : (s64)r;
}
