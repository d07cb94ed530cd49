/* What is stored arrives where it is sent to, whatever happens there. */
#include "export/destinations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "destination_fixture.h"

namespace {

using namespace kaq;
using namespace kaq_test;

constexpr int kFaults = 200;

TEST_F(DestinationTest, ANewOneGetsWhatArrivesFromThenOn) {
	put_request();
	store().flush();
	stored_.clear();
	Receiver receiver(taking_all());
	start(settings_to(receiver));
	put_request(3);
	put_request(2);
	store().flush();
	EXPECT_TRUE(has_all());
	EXPECT_EQ(arrived(), stored_);
	DestinationStatus status = destination_->status();
	EXPECT_EQ(status.items, 5u);
	EXPECT_EQ(status.lag, 0);
	EXPECT_GT(status.last_taken, 0);
	EXPECT_EQ(names_.front(), "Shop");
}

TEST_F(DestinationTest, ItGoesOnWhereItHasEnded) {
	Receiver receiver(taking_all());
	start(settings_to(receiver));
	put_request();
	store().flush();
	ASSERT_TRUE(has_all());
	destination_.reset();
	put_request();
	store().flush();
	close();
	start(settings_to(receiver));
	ASSERT_TRUE(comes_true([this] { return arrived().size() == 2; }));
	EXPECT_EQ(arrived(), stored_);
}

TEST_F(DestinationTest, WhatWasNotAnsweredIsSentAgainAfterARestart) {
	std::atomic<bool> is_down{true};
	Receiver receiver(
		taking([&is_down](const Posted &) { return ReceiverAnswer{is_down ? 503 : 200}; }));
	start(settings_to(receiver));
	for (int i = 0; i < 20; i++) {
		put_request(2);
	}
	store().flush();
	ASSERT_TRUE(comes_true([this] { return destination_->status().retries > 2; }));
	EXPECT_EQ(destination_->status().waiting, 20);
	EXPECT_GT(destination_->status().lag, 0);
	EXPECT_EQ(destination_->status().trouble, "it answered with status 503");
	destination_.reset();
	is_down = false;
	start(settings_to(receiver));
	EXPECT_TRUE(has_all());
	EXPECT_EQ(arrived(), stored_);
}

/* What the file says while it runs is what holds after a kill. */
TEST_F(DestinationTest, WhatWasTakenIsNotSentAgainAfterAKill) {
	std::atomic<int> left{3};
	Receiver receiver(
		taking([&left](const Posted &) { return ReceiverAnswer{left-- > 0 ? 200 : 503}; }));
	DestinationSettings settings = settings_to(receiver);
	settings.batch_items = 4;
	start(settings);
	for (int i = 0; i < 20; i++) {
		put_request(2);
	}
	store().flush();
	ASSERT_TRUE(comes_true([this] { return destination_->status().retries > 0; }));
	std::string file = settings_.directory + "/export-test";
	std::string copy = directory_.path() + "/copy";
	std::filesystem::copy_file(file, copy);
	destination_.reset();
	EXPECT_EQ(arrived().size(), 6u);
	std::filesystem::rename(copy, file);
	left = 1000;
	start(settings);
	ASSERT_TRUE(comes_true([this] { return arrived().size() == 20; }));
	EXPECT_EQ(arrived(), stored_);
}

TEST_F(DestinationTest, APauseThatIsAskedForIsKept) {
	std::atomic<int> answers{0};
	Receiver receiver(taking([&answers](const Posted &) {
		return answers++ == 0 ? ReceiverAnswer{429, "Retry-After: 1\r\n"} : ReceiverAnswer();
	}));
	start(settings_to(receiver));
	put_request();
	store().flush();
	ASSERT_TRUE(comes_true([this] { return destination_->status().next_try != 0; }));
	auto begin = std::chrono::steady_clock::now();
	EXPECT_TRUE(has_all());
	EXPECT_GE(std::chrono::steady_clock::now() - begin, milliseconds(900));
	EXPECT_EQ(arrived(), stored_);
}

TEST_F(DestinationTest, WhatIsTooLargeIsSplit) {
	Receiver receiver(taking([](const Posted &posted) {
		return ReceiverAnswer{spans_of(posted.body).size() > 3 ? 413 : 200};
	}));
	start(settings_to(receiver));
	for (int spans : {1, 2, 50, 3, 7}) {
		put_request(spans);
	}
	store().flush();
	EXPECT_TRUE(has_all());
	EXPECT_EQ(arrived(), stored_);
	EXPECT_EQ(destination_->status().refused, 0u);
}

TEST_F(DestinationTest, ASpanThatIsTooLargeByItselfIsGivenUp) {
	Receiver receiver(taking([](const Posted &) { return ReceiverAnswer{413}; }));
	start(settings_to(receiver));
	put_request(5);
	store().flush();
	EXPECT_TRUE(has_all());
	EXPECT_EQ(destination_->status().refused, 5u);
	EXPECT_EQ(destination_->status().items, 0u);
}

TEST_F(DestinationTest, WhatIsRefusedIsNotSentAgain) {
	Receiver receiver(taking([](const Posted &) { return ReceiverAnswer{400}; }));
	start(settings_to(receiver));
	put_request(4);
	store().flush();
	EXPECT_TRUE(has_all());
	EXPECT_EQ(posts_, 1);
	DestinationStatus status = destination_->status();
	EXPECT_EQ(status.refused, 4u);
	EXPECT_EQ(status.trouble, "it answered with status 400");
}

TEST_F(DestinationTest, WhatWasRejectedOfABatchIsCounted) {
	Receiver receiver(taking([](const Posted &) {
		return ReceiverAnswer{200, "", std::string("\x0a\x02\x08\x03")};
	}));
	start(settings_to(receiver));
	put_request(10);
	store().flush();
	EXPECT_TRUE(has_all());
	EXPECT_EQ(posts_, 1);
	EXPECT_EQ(destination_->status().rejected, 3u);
	EXPECT_EQ(destination_->status().items, 7u);
}

TEST_F(DestinationTest, BatchesAreBounded) {
	std::atomic<size_t> most{0};
	Receiver receiver(taking([&most](const Posted &posted) {
		most = std::max<size_t>(most, spans_of(posted.body).size());
		return ReceiverAnswer();
	}));
	DestinationSettings settings = settings_to(receiver);
	settings.batch_items = 10;
	start(settings);
	for (int i = 0; i < 30; i++) {
		put_request(i % 5 + 1);
	}
	put_request(95);
	store().flush();
	EXPECT_TRUE(has_all());
	EXPECT_EQ(arrived(), stored_);
	EXPECT_LE(most, 10u);
	EXPECT_LT(destination_->status().batches, 30u);
}

TEST_F(DestinationTest, OnlyWhatIsWantedIsSent) {
	Receiver receiver(taking_all());
	DestinationSettings settings = settings_to(receiver);
	settings.slower = milliseconds(200);
	settings.is_failed = true;
	settings.application = "s*";
	settings.transaction = "/c*";
	start(settings);
	auto wanted = [](Summary &summary) {
		summary.duration = 200;
		summary.is_failed = true;
	};
	for (const std::function<void(Summary &)> &change : std::vector<std::function<void(Summary &)>>{
			 [](Summary &summary) { summary.duration = 199; },
			 [](Summary &summary) { summary.is_failed = false; },
			 [](Summary &summary) { summary.application = "blog"; },
			 [](Summary &summary) { summary.name = "/pay"; }}) {
		put_request(1, [&](Summary &summary) {
			wanted(summary);
			change(summary);
		});
	}
	stored_.clear();
	put_request(1, wanted);
	store().flush();
	EXPECT_TRUE(has_all());
	EXPECT_EQ(arrived(), stored_);
}

TEST_F(DestinationTest, ARequestThatFitsIsNotSpreadOverTwoBatches) {
	std::atomic<int> broken{0};
	Receiver receiver(taking([&broken](const Posted &posted) {
		broken += spans_of(posted.body).size() % 6 == 0 ? 0 : 1;
		return ReceiverAnswer();
	}));
	DestinationSettings settings = settings_to(receiver);
	settings.batch_items = 20;
	start(settings);
	for (int i = 0; i < 20; i++) {
		put_request(6);
	}
	store().flush();
	EXPECT_TRUE(has_all());
	EXPECT_EQ(broken, 0);
	EXPECT_LT(destination_->status().batches, 20u);
}

TEST_F(DestinationTest, OfAShareEachTraceIsWholeOrNotThere) {
	Receiver receiver(taking_all());
	DestinationSettings settings = settings_to(receiver);
	settings.share = 0.5;
	start(settings);
	for (int i = 0; i < 200; i++) {
		std::string trace = put_request();
		Record other = record(1000 + i, now_);
		other.summary.trace_id = trace;
		put(other, payload(R"("trace_id":")" + trace + R"(")", kRoot));
	}
	store().flush();
	ASSERT_TRUE(comes_true([this] { return destination_->status().waiting == 0; }));
	std::map<std::string, int> traces = arrived();
	EXPECT_GT(traces.size(), 60u);
	EXPECT_LT(traces.size(), 140u);
	for (const auto &[trace, spans] : traces) {
		EXPECT_EQ(spans, 2) << trace;
	}
}

TEST_F(DestinationTest, ARateIsKept) {
	Receiver receiver(taking_all());
	DestinationSettings settings = settings_to(receiver);
	settings.batch_items = 10;
	settings.spans_per_second = 100;
	start(settings);
	auto begin = std::chrono::steady_clock::now();
	for (int i = 0; i < 6; i++) {
		put_request(10);
	}
	store().flush();
	EXPECT_TRUE(has_all());
	EXPECT_GE(std::chrono::steady_clock::now() - begin, milliseconds(450));
}

TEST_F(DestinationTest, ADocumentThatCannotBeReadIsPassed) {
	Receiver receiver(taking_all());
	start(settings_to(receiver));
	put(record(++number_, now_), "rubbish");
	put_request();
	store().flush();
	EXPECT_TRUE(has_all());
	EXPECT_EQ(destination_->status().unreadable, 1u);
}

/* Faults of all kinds, each of them before the request is taken, and restarts in between. */
TEST_F(DestinationTest, NothingIsLostOrDoubledThroughRandomFaults) {
	const char *given = std::getenv("KAQ_SEED");
	unsigned seed = given ? static_cast<unsigned>(std::atoi(given)) : std::random_device()();
	printf("KAQ_SEED=%u\n", seed);
	std::mt19937 random(seed);
	std::atomic<int> faults{0};
	Receiver receiver(taking([&](const Posted &posted) {
		if (faults >= kFaults || random() % 4 == 0) {
			return ReceiverAnswer();
		}
		faults++;
		ReceiverAnswer answer;
		switch (random() % 6) {
		case 0:
			answer.is_broken_off = true;
			return answer;
		case 1:
			answer.has_no_head = true;
			answer.body = std::string(random() % 100, '\x02');
			return answer;
		case 2:
			return spans_of(posted.body).size() > 1 ? ReceiverAnswer{413} : ReceiverAnswer{502};
		case 3:
			return ReceiverAnswer{429, "Retry-After: 0\r\n"};
		case 4:
			return ReceiverAnswer{503, "Retry-After: never\r\n", "<html>busy"};
		default:
			return ReceiverAnswer{504};
		}
	}));
	DestinationSettings settings = settings_to(receiver);
	settings.batch_items = 40;
	start(settings);
	uint64_t requests = 0;
	auto settled = [&] {
		DestinationStatus status = destination_->status();
		return requests + status.requests >= stored_.size() && status.waiting == 0;
	};
	for (int round = 0; faults < kFaults; round++) {
		ASSERT_LT(round, 1000);
		for (unsigned i = random() % 10 + 1; i > 0; i--) {
			put_request(static_cast<int>(random() % 60 + 1));
		}
		store().flush();
		ASSERT_TRUE(comes_true(settled));
		if (round % 5 == 4) {
			requests += destination_->status().requests;
			destination_.reset();
			close();
			start(settings);
		}
	}
	EXPECT_EQ(arrived(), stored_);
}

TEST_F(DestinationTest, RequestsArriveInTheirOrder) {
	Receiver receiver(taking_all());
	DestinationSettings settings = settings_to(receiver);
	settings.batch_items = 7;
	start(settings);
	std::vector<std::string> order;
	for (int i = 0; i < 50; i++) {
		order.push_back(put_request());
	}
	store().flush();
	EXPECT_TRUE(has_all());
	EXPECT_EQ(order_, order);
}

TEST_F(DestinationTest, EndsWhileNobodyAnswers) {
	std::atomic<bool> is_over{false};
	std::atomic<bool> is_asked{false};
	Receiver receiver(taking([&](const Posted &) {
		is_asked = true;
		for (int i = 0; i < 600 && !is_over; i++) {
			std::this_thread::sleep_for(milliseconds(50));
		}
		return ReceiverAnswer();
	}));
	start(settings_to(receiver));
	put_request();
	store().flush();
	ASSERT_TRUE(comes_true([&is_asked] { return is_asked.load(); }));
	auto begin = std::chrono::steady_clock::now();
	destination_.reset();
	EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
	is_over = true;
}

TEST_F(DestinationTest, AddressesAreShownWithoutWhatLetsOneIn) {
	EXPECT_EQ(without_credentials("https://user:secret@a.example:4318/v1/traces?key=secret"),
			  "https://a.example:4318/v1/traces");
	EXPECT_EQ(without_credentials("http://a.example/v1/@traces"), "http://a.example/v1/@traces");
}

TEST_F(DestinationTest, OthersGoOnWhenOneChanges) {
	Receiver receiver(taking_all());
	RequestMetrics metrics;
	Destinations destinations(store(), metrics, settings_.directory);
	DestinationSettings one = settings_to(receiver);
	DestinationSettings other = one;
	other.name = "other";
	destinations.use({one, other});
	put_request();
	store().flush();
	auto requests = [&destinations] {
		std::map<std::string, uint64_t> counts;
		for (const DestinationStatus &each : destinations.statuses()) {
			counts[each.name] = each.requests;
		}
		return counts;
	};
	using Counts = std::map<std::string, uint64_t>;
	ASSERT_TRUE(comes_true([&] { return requests() == Counts{{"test", 1}, {"other", 1}}; }));
	other.share = 0.5;
	destinations.use({other, one});
	EXPECT_EQ(requests(), (Counts{{"test", 1}, {"other", 0}}));
	destinations.use({});
	EXPECT_TRUE(destinations.statuses().empty());
}

} // namespace
