// The growable arrays of vectors and faces: one growth rule, one contract.
#include <stdint.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "Facearray.h"
#include "Vector3array.h"
#include "sanitizer_options.h"

// The usual test settings, and huge requests come back as failed allocations
// under ASan too instead of ending the program.
extern "C" const char *__asan_default_options()
{
    // The string literals join at compile time, so the added option needs its leading colon as
    // separator. This definition is not weak and so takes the place of the weak default. Without
    // the option ASan would end the program at the first impossible request in
    // FailedGrowthChangesNothing.
    return COUNTDOWN_ASAN_OPTIONS ":allocator_may_return_null=1";
}

namespace {

// Gives the Vector3 array functions the names that the typed tests call through Ops, so that one
// test body runs against both kinds of array.
struct Vector3Ops {
    typedef Vector3Array Array;
    typedef Vector3 Value;
    static void Init(Array *a)
    {
        Vector3ArrayInit(a);
    }
    static void Create(Array *a, size_t n)
    {
        Vector3ArrayCreate(a, n);
    }
    static void Free(Array *a)
    {
        Vector3ArrayFree(a);
    }
    static void Reserve(Array *a, size_t n)
    {
        Vector3ArrayReserve(a, n);
    }
    static void PushBack(Array *a, Value v)
    {
        Vector3ArrayPushBack(a, v);
    }
    static Value Make(int i)
    {
        // Make(2) is {2, 2.5, -2}. The values are exact floats for the small indices used here, so
        // the same index gives the same bytes each time.
        return Vector3{(float)i, i + 0.5f, -(float)i};
    }
    static bool Same(const Value &a, const Value &b)
    {
        // Compares bytes, which is stricter than == on floats: the -0.0 that Make(0) puts in the
        // last member differs from 0.0.
        return memcmp(&a, &b, sizeof a) == 0;
    }
};

struct FaceOps {
    typedef FaceArray Array;
    typedef Face Value;
    static void Init(Array *a)
    {
        FaceArrayInit(a);
    }
    static void Create(Array *a, size_t n)
    {
        FaceArrayCreate(a, n);
    }
    static void Free(Array *a)
    {
        FaceArrayFree(a);
    }
    static void Reserve(Array *a, size_t n)
    {
        FaceArrayReserve(a, n);
    }
    static void PushBack(Array *a, Value v)
    {
        FaceArrayPushBack(a, v);
    }
    static Value Make(int i)
    {
        // Make(3) is {3, 4, 5, -3, -4, -5}. An element that ends up one place off differs in every
        // member.
        return Face{i, i + 1, i + 2, -i, -i - 1, -i - 2};
    }
    static bool Same(const Value &a, const Value &b)
    {
        return memcmp(&a, &b, sizeof a) == 0;
    }
};

// A failed ASSERT in ExpectContents leaves only that helper; the calling test goes on. An array
// with len 0 passes it, so the tests check len separately.
template <typename Ops> class GrowArrayTest : public testing::Test {
protected:
    typedef typename Ops::Array Array;

    // Every element holds Make(its index).
    static void ExpectContents(const Array &array)
    {
        for (size_t i = 0; i < array.len; i++)
            ASSERT_TRUE(Ops::Same(array.a[i], Ops::Make((int)i))) << "element " << i;
    }
};

typedef testing::Types<Vector3Ops, FaceOps> ArrayKinds;
TYPED_TEST_SUITE(GrowArrayTest, ArrayKinds);

// Capacities seen while pushing: from empty 10, 20, 40; from a created array
// of 5 elements 15, 30; of 11 elements 22. Contents survive every growth.
TYPED_TEST(GrowArrayTest, GrowsByTenThenDoubles)
{
    typedef TypeParam Ops;
    // clang-format off
    static const struct {
        size_t created;  // 0: Init only
        int pushes;
        // Each distinct capacity in order, the created one first. For {5, 11}: 5 is full at once,
        // the first push makes it 15, and the eleventh finds 15 elements and makes it 30.
        std::vector<size_t> caps;
    } kCases[] = {
        {0, 25, {10, 20, 40}},
        {0, 10, {10}},
        {0, 11, {10, 20}},
        {5, 10, {5, 15}},
        {5, 11, {5, 15, 30}},
        {11, 1, {11, 22}},
        {10, 1, {10, 20}},
    };
    // clang-format on
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << "created " << c.created << ", pushes " << c.pushes);
        typename Ops::Array array;
        // Junk in every byte, so that the checks below pass only if Init itself sets all three
        // members.
        memset(&array, 0xA5, sizeof array);
        Ops::Init(&array);
        EXPECT_EQ(array.a, nullptr);
        EXPECT_EQ(array.len, 0u);
        EXPECT_EQ(array.cap, 0u);
        std::vector<size_t> caps;
        if (c.created) {
            Ops::Create(&array, c.created);
            ASSERT_NE(array.a, nullptr);
            EXPECT_EQ(array.len, c.created);
            caps.push_back(array.cap);
            for (size_t i = 0; i < c.created; i++)
                array.a[i] = Ops::Make((int)i);
        }
        for (int i = 0; i < c.pushes; i++) {
            // The value is made from len before the push, so the indices carry on after the
            // created elements: with 5 created, the first push stores Make(5).
            Ops::PushBack(&array, Ops::Make((int)array.len));
            if (caps.empty() || caps.back() != array.cap)
                caps.push_back(array.cap);
        }
        EXPECT_EQ(caps, c.caps);
        EXPECT_EQ(array.len, c.created + c.pushes);
        // The base class depends on the type parameter, so the helper is found only through
        // this->.
        this->ExpectContents(array);
        Ops::Free(&array);
    }
}

TYPED_TEST(GrowArrayTest, ReserveGrowsExactlyAndNeverShrinks)
{
    typedef TypeParam Ops;
    typename Ops::Array array;
    Ops::Init(&array);
    for (int i = 0; i < 7; i++)
        Ops::PushBack(&array, Ops::Make(i));
    ASSERT_EQ(array.cap, 10u);

    // Below len, equal to len and equal to the capacity: none of them may move the storage.
    for (size_t smaller : {0, 3, 7, 10}) {
        const auto *before = array.a;
        Ops::Reserve(&array, smaller);
        EXPECT_EQ(array.cap, 10u) << "Reserve(" << smaller << ")";
        EXPECT_EQ(array.a, before);
        EXPECT_EQ(array.len, 7u);
    }
    Ops::Reserve(&array, 1000);
    EXPECT_EQ(array.cap, 1000u);
    EXPECT_EQ(array.len, 7u);
    this->ExpectContents(array);

    // A full array reserved beyond 10 doubles on the next push.
    for (int i = 7; i < 1000; i++)
        Ops::PushBack(&array, Ops::Make(i));
    // The loop has brought len to exactly 1000, so this is the first push since the Reserve that
    // must grow.
    Ops::PushBack(&array, Ops::Make(1000));
    EXPECT_EQ(array.cap, 2000u);
    this->ExpectContents(array);
    Ops::Free(&array);
}

TYPED_TEST(GrowArrayTest, FreeEmptiesAndIsHarmlessTwice)
{
    typedef TypeParam Ops;
    typename Ops::Array array;
    Ops::Init(&array);
    Ops::Free(&array);  // never allocated
    for (int i = 0; i < 15; i++)
        Ops::PushBack(&array, Ops::Make(i));
    // The first round releases real storage, the second meets the emptied array; a pointer left
    // behind would be freed twice.
    for (int round = 0; round < 2; round++) {
        Ops::Free(&array);
        EXPECT_EQ(array.a, nullptr);
        EXPECT_EQ(array.len, 0u);
        EXPECT_EQ(array.cap, 0u);
    }
    // A freed array is as good as a new one.
    Ops::PushBack(&array, Ops::Make(0));
    EXPECT_EQ(array.len, 1u);
    EXPECT_EQ(array.cap, 10u);
    this->ExpectContents(array);
    Ops::Free(&array);

    // Zero bytes must serve as an empty array even where Init was never called.
    typename Ops::Array zeroed;
    memset(&zeroed, 0, sizeof zeroed);
    Ops::Free(&zeroed);
    EXPECT_EQ(zeroed.a, nullptr);
}

// Growth that cannot be allocated leaves the array as it was; a push that
// needed it is dropped rather than written past the storage.
TYPED_TEST(GrowArrayTest, FailedGrowthChangesNothing)
{
    typedef TypeParam Ops;
    typedef typename Ops::Value Value;
    // In bytes, the first count overflows size_t, the second just fits, and the third is about a
    // quarter of the range, so there the allocator itself has to refuse.
    const size_t kImpossible[] = {SIZE_MAX, SIZE_MAX / sizeof(Value), SIZE_MAX / sizeof(Value) / 4};
    typename Ops::Array array;
    Ops::Init(&array);
    for (int i = 0; i < 3; i++)
        Ops::PushBack(&array, Ops::Make(i));
    for (size_t cap : kImpossible) {
        const auto *before = array.a;
        Ops::Reserve(&array, cap);
        EXPECT_EQ(array.a, before) << "Reserve(" << cap << ")";
        EXPECT_EQ(array.cap, 10u);
        EXPECT_EQ(array.len, 3u);
    }
    this->ExpectContents(array);

    // Pretend the array is full at a size whose doubling cannot be allocated.
    const size_t kHuge = SIZE_MAX / sizeof(Value) / 4;
    const auto *storage = array.a;
    // The storage still has room for only 10 elements, so a push that stored at len would write
    // far outside it.
    array.len = array.cap = kHuge;
    Ops::PushBack(&array, Ops::Make(99));
    EXPECT_EQ(array.a, storage);
    EXPECT_EQ(array.len, kHuge);
    EXPECT_EQ(array.cap, kHuge);
    // The true counts must be back before ExpectContents, which reads len elements.
    array.len = 3;
    array.cap = 10;
    this->ExpectContents(array);
    Ops::Free(&array);

    // A failed Create must leave an empty array, not a len of kHuge over a null pointer.
    Ops::Create(&array, kHuge);
    EXPECT_EQ(array.a, nullptr);
    EXPECT_EQ(array.len, 0u);
    EXPECT_EQ(array.cap, 0u);
}

}  // namespace
