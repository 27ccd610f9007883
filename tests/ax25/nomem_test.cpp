// Creation when no memory can be had: the module's calloc and malloc are wrapped at link time
// (-Wl,--wrap) so that a test can make them fail. Every creator then prints why and returns null,
// and the counts stay balanced.
#include "ax25_test_util.h"

#include <cstdlib>
#include <string>
#include <vector>

static int fail_calloc = 0;
static int fail_malloc = 0;

extern "C" void *__real_calloc(size_t n, size_t size);
extern "C" void *__real_malloc(size_t size);
extern "C" void *__wrap_calloc(size_t n, size_t size)
{
	return fail_calloc ? nullptr : __real_calloc(n, size);
}
extern "C" void *__wrap_malloc(size_t size)
{
	return fail_malloc ? nullptr : __real_malloc(size);
}

namespace {

const std::string no_record = RED + "Out of memory for a packet object.\n";

TEST(NoMemory, EveryCreatorReturnsNullWithAMessageAndCountsNothing)
{
	packet_ptr p = parse("QZ1ABC>QZ9XYZ:}QZ3NOP>QZ9XYZ:x", 1);
	ASSERT_TRUE(p);
	std::vector<unsigned char> frame = pack(p.get());
	int n0, d0, n1, d1;
	ax25_get_counts(&n0, &d0);

	ax25_packet *made[4] = {};
	std::string out[4];
	// Only the call itself runs without memory.
	auto starved = [](auto call) {
		return output_of([&] {
			fail_calloc = 1;
			call();
			fail_calloc = 0;
		});
	};
	out[0] = starved([&] { made[0] = ax25_from_text("QZ1ABC>QZ9XYZ:x", 1); });
	out[1] = starved([&] { made[1] = ax25_from_frame(frame.data(), (int)frame.size()); });
	out[2] = starved([&] { made[2] = ax25_dup(p.get()); });
	out[3] = starved([&] { made[3] = ax25_unwrap_third_party(p.get()); });

	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(nullptr, made[i]) << i;
		EXPECT_EQ(no_record, out[i]) << i;
	}
	ax25_get_counts(&n1, &d1);
	EXPECT_EQ(n0, n1);
	EXPECT_EQ(d0, d1);

	// Memory back: creation works again.
	packet_ptr q(ax25_dup(p.get()));
	EXPECT_TRUE(q);
}

TEST(NoMemory, LongTextWithoutRoomForItsWorkingCopy)
{
	std::string text = "QZ1ABC>QZ9XYZ:" + std::string(600, 'x');
	int n0, d0, n1, d1;
	ax25_get_counts(&n0, &d0);
	ax25_packet *p = nullptr;
	std::string out = output_of([&] {
		fail_malloc = 1;
		p = ax25_from_text(text.c_str(), 1);
		fail_malloc = 0;
	});
	EXPECT_EQ(nullptr, p);
	EXPECT_EQ(RED + "Out of memory for the text of a packet.\n", out);
	ax25_get_counts(&n1, &d1);
	EXPECT_EQ(n0 + 1, n1); // the record was made and deleted
	EXPECT_EQ(d0 + 1, d1);

	// A short text needs no such copy.
	fail_malloc = 1;
	packet_ptr q(ax25_from_text("QZ1ABC>QZ9XYZ:x", 1));
	fail_malloc = 0;
	EXPECT_TRUE(q);
}

} // namespace
