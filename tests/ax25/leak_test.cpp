// The leak warning, in a process of its own so that the creation counts start at zero: more than
// 100 packets in existence at a creation print it, by whichever operation creates, until enough are
// deleted.
#include "ax25_test_util.h"

#include <string>
#include <vector>

namespace {

std::string leak(int n, int d)
{
	return RED + "Memory leak for packet objects.  new=" + std::to_string(n) +
		   ", delete=" + std::to_string(d) + "\n";
}

TEST(LeakWarning, PrintedAtEveryCreationWhileMoreThan100Exist)
{
	int n, d;
	ax25_get_counts(&n, &d);
	ASSERT_EQ(0, n);
	ASSERT_EQ(0, d);

	std::vector<packet_ptr> kept;
	std::string out;
	for (int i = 0; i < 100; i++) {
		kept.push_back(parse("QZ1ABC>QZ9XYZ:}QZ3NOP>QZ9XYZ:x", 1, &out));
		ASSERT_EQ("", out) << i;
	}

	kept.push_back(parse("QZ1ABC>QZ9XYZ:}QZ3NOP>QZ9XYZ:x", 1, &out));
	EXPECT_EQ(leak(101, 0), out);

	std::vector<unsigned char> frame = pack(kept[0].get());
	kept.push_back(decode(frame, &out));
	EXPECT_EQ(leak(102, 0), out);

	ax25_packet *copy = nullptr;
	out = output_of([&] { copy = ax25_dup(kept[0].get()); });
	kept.emplace_back(copy);
	EXPECT_EQ(leak(103, 0), out);

	ax25_packet *inner = nullptr;
	out = output_of([&] { inner = ax25_unwrap_third_party(kept[0].get()); });
	kept.emplace_back(inner);
	EXPECT_EQ(leak(104, 0), out);

	// A failing creation is counted and deleted, and warns all the same.
	ASSERT_FALSE(parse("no colon", 1, &out));
	EXPECT_EQ(leak(105, 0), out);

	// A refused frame length creates nothing.
	out = output_of([&] { EXPECT_EQ(nullptr, ax25_from_frame(frame.data(), 3)); });
	EXPECT_EQ(RED + "Frame length 3 not in allowable range of 15 to 2123.\n", out);

	// 104 exist; down to 100, the next creation makes 101 and warns; down to 99 and it does not.
	kept.resize(100);
	packet_ptr extra = parse("QZ1ABC>QZ9XYZ:x", 1, &out);
	EXPECT_EQ(leak(106, 5), out);
	extra.reset();
	kept.pop_back();
	extra = parse("QZ1ABC>QZ9XYZ:x", 1, &out);
	EXPECT_EQ("", out);

	extra.reset();
	kept.clear();
	ax25_get_counts(&n, &d);
	EXPECT_EQ(n, d);
	EXPECT_EQ(107, n);
}

} // namespace
