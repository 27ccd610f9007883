// Broken internal rules stop the program: a packet whose guard words do not hold, an address index
// outside its range, an address text too long for a slot, a frame too long to pack. The failed
// condition is printed as written, with the source file and the operation that tests it.
#include "ax25_test_util.h"
#include "regex_match.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// The assertion line of the packet module as a POSIX extended regular expression.
std::string assertion(const std::string &func, const std::string &cond)
{
	return assertion_regex("ax25_pad.cpp", func, cond);
}

class Ax25Death : public testing::Test {
protected:
	void SetUp() override
	{
		p = parse("QZ1ABC>QZ9XYZ,QZ2KLM*,QZ3NOP:x", 1); // four addresses
		ASSERT_TRUE(p);
	}
	packet_ptr p;
};

TEST_F(Ax25Death, GuardWordsAreTestedFirstByEveryOperation)
{
	struct op {
		const char *name;
		std::function<void(ax25_packet *)> call;
	};
	unsigned char frame[AX25_MAX_PACKET_LEN];
	char text[AX25_ADDRS_TEXT_SIZE];
	unsigned char *info;
	const op ops[] = {
		{"ax25_delete", [](ax25_packet *q) { ax25_delete(q); }},
		{"ax25_pack", [&](ax25_packet *q) { ax25_pack(q, frame); }},
		{"ax25_get_num_addr", [](ax25_packet *q) { ax25_get_num_addr(q); }},
		{"ax25_get_addr_with_ssid", [&](ax25_packet *q) { ax25_get_addr_with_ssid(q, 0, text); }},
		{"ax25_get_heard", [](ax25_packet *q) { ax25_get_heard(q); }},
		{"ax25_get_info", [&](ax25_packet *q) { ax25_get_info(q, &info); }},
		{"ax25_get_dti", [](ax25_packet *q) { ax25_get_dti(q); }},
		{"ax25_is_aprs", [](ax25_packet *q) { ax25_is_aprs(q); }},
		{"ax25_set_nextp", [](ax25_packet *q) { ax25_set_nextp(q, nullptr); }},
		{"ax25_format_addrs", [&](ax25_packet *q) { ax25_format_addrs(q, text); }},
		{"ax25_set_addr", [](ax25_packet *q) { ax25_set_addr(q, 2, "QZ5NEW"); }},
		{"ax25_insert_addr", [](ax25_packet *q) { ax25_insert_addr(q, 2, "QZ5NEW"); }},
		{"ax25_remove_addr", [](ax25_packet *q) { ax25_remove_addr(q, 2); }},
		{"ax25_set_ssid", [](ax25_packet *q) { ax25_set_ssid(q, 2, 1); }},
		{"ax25_set_h", [](ax25_packet *q) { ax25_set_h(q, 3); }},
		{"ax25_unwrap_third_party", [](ax25_packet *q) { ax25_unwrap_third_party(q); }},
		{"ax25_dedupe_crc", [](ax25_packet *q) { ax25_dedupe_crc(q); }},
		{"ax25_m_m_crc", [](ax25_packet *q) { ax25_m_m_crc(q); }},
	};
	ax25_packet *q = p.get();
	for (const op &o : ops) {
		EXPECT_DEATH(
			{
				q->magic1 = 0x41583236;
				o.call(q);
			},
			assertion(o.name, "this_p->magic1 == 0x41583235"));
		EXPECT_DEATH(
			{
				q->magic2 = 0;
				o.call(q);
			},
			assertion(o.name, "this_p->magic2 == 0x41583235"));
	}
	// The forks changed nothing here.
	EXPECT_EQ("QZ1ABC>QZ9XYZ,QZ2KLM*,QZ3NOP:x", monitor_of(q));
}

TEST_F(Ax25Death, IndexAndLengthPreconditions)
{
	ax25_packet *q = p.get();
	const std::string twelve = "QZ1ABCDEFGHI";
	struct {
		std::function<void()> call;
		const char *func;
		const char *cond;
	} cases[] = {
		{[&] { ax25_get_ssid(q, 4); }, "ax25_get_ssid", "n >= 0 && n < this_p->num_addr"},
		{[&] { ax25_get_ssid(q, -1); }, "ax25_get_ssid", "n >= 0 && n < this_p->num_addr"},
		{[&] { ax25_get_h(q, 4); }, "ax25_get_h", "n >= 0 && n < this_p->num_addr"},
		{[&] { ax25_set_ssid(q, 4, 1); }, "ax25_set_ssid", "n >= 0 && n < this_p->num_addr"},
		{[&] { ax25_set_h(q, -1); }, "ax25_set_h", "n >= 0 && n < this_p->num_addr"},
		{[&] { ax25_set_h(q, 4); }, "ax25_set_h", "n >= 0 && n < this_p->num_addr"},
		{[&] { ax25_set_addr(q, 10, "QZ5NEW"); }, "ax25_set_addr", "n >= 0 && n < 10"},
		{[&] { ax25_set_addr(q, -1, "QZ5NEW"); }, "ax25_set_addr", "n >= 0 && n < 10"},
		{[&] { ax25_set_addr(q, 2, twelve.c_str()); }, "ax25_set_addr", "strlen(ad) < 12"},
		{[&] { ax25_insert_addr(q, 1, "QZ5NEW"); }, "ax25_insert_addr", "n >= 2 && n < 10"},
		{[&] { ax25_insert_addr(q, 10, "QZ5NEW"); }, "ax25_insert_addr", "n >= 2 && n < 10"},
		{[&] { ax25_insert_addr(q, 2, twelve.c_str()); }, "ax25_insert_addr", "strlen(ad) < 12"},
		// four addresses: a repeater may go in at 2 to 4, not at 5
		{[&] { ax25_insert_addr(q, 5, "QZ5NEW"); }, "ax25_insert_addr", "n >= 0 && n < this_p->num_addr"},
		{[&] { ax25_remove_addr(q, 1); }, "ax25_remove_addr", "n >= 2 && n < 10"},
		{[&] { ax25_remove_addr(q, 10); }, "ax25_remove_addr", "n >= 2 && n < 10"},
	};
	for (const auto &c : cases)
		EXPECT_DEATH(c.call(), assertion(c.func, c.cond)) << c.func;
}

TEST_F(Ax25Death, PackingMoreThanTheLargestFrameStopsBeforeWriting)
{
	// A frame kept whole with no addresses, then given addresses: 2123 + 14 bytes.
	std::vector<unsigned char> whole(AX25_MAX_PACKET_LEN, 0x40);
	packet_ptr big = decode(whole);
	ASSERT_TRUE(big);
	output_of([&] { ax25_set_addr(big.get(), 1, "QZ1ABC"); });
	ASSERT_EQ(2, big->num_addr);
	std::vector<unsigned char> frame(AX25_MAX_PACKET_LEN);
	ax25_packet *b = big.get();
	EXPECT_DEATH(ax25_pack(b, frame.data()), assertion("ax25_pack", "len <= ( 10 * 7 + 2 + 3 + 2048)"));
}

} // namespace
