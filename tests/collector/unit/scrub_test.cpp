#include "analysis/scrub.h"

#include <gtest/gtest.h>

using kaq::is_secret_name;
using kaq::without_secrets;

TEST(SecretName, SaysSo) {
	for (const char *name : {"password",      "Password",
							 "user_password", "new-passwd",
							 "pwd",           "pass",
							 "token",         "csrf_token",
							 "client_secret", "api_key",
							 "X-Api-Key",     "apiKey",
							 "keys",          "key",
							 "key[0]",        "PHPSESSID",
							 "session_id",    "card",
							 "card_number",   "creditCard",
							 "Authorization", "Proxy-Authorization",
							 "Cookie",        "Set-Cookie",
							 "sid",           "cvv2",
							 "a[password]",   "passphrase",
							 "wp_credentials"}) {
		EXPECT_TRUE(is_secret_name(name)) << name;
	}
}

TEST(SecretName, OthersDoNot) {
	for (const char *name : {"", "user", "q", "page", "keyword", "keyboard", "passenger", "compass",
							 "author", "inside", "Host", "Content-Type", "side", "spin"}) {
		EXPECT_FALSE(is_secret_name(name)) << name;
	}
}

TEST(SecretName, IsAlsoWhatTheSettingsName) {
	kaq::ScrubSettings settings;
	settings.secret_names = {"X-Badge"};
	EXPECT_FALSE(is_secret_name("x-badge"));
	EXPECT_TRUE(is_secret_name("x-badge", settings));
	EXPECT_FALSE(is_secret_name("x-badges", settings));
	EXPECT_EQ("a=1&X-BADGE=[hidden, 5 to 8 bytes]", without_secrets("a=1&X-BADGE=12345", settings));
}

TEST(Hidden, TellsTheClassOfTheLength) {
	EXPECT_EQ("[hidden, 1 to 4 bytes]", kaq::hidden("x"));
	EXPECT_EQ("[hidden, 1 to 4 bytes]", kaq::hidden("xxxx"));
	EXPECT_EQ("[hidden, 5 to 8 bytes]", kaq::hidden("xxxxx"));
	EXPECT_EQ("[hidden, 513 to 1024 bytes]", kaq::hidden(std::string(1024, 'x')));
	EXPECT_EQ("[hidden, more than 1024 bytes]", kaq::hidden(std::string(1025, 'x')));
}

TEST(WithoutSecrets, ValuesOfSecretNames) {
	const std::string mark = "[hidden, 5 to 8 bytes]";
	EXPECT_EQ("a=1&token=" + mark + "&b=2", without_secrets("a=1&token=abcdef&b=2"));
	EXPECT_EQ("mysql:host=db;password=" + mark + ";x=1",
			  without_secrets("mysql:host=db;password=abcdef;x=1"));
	EXPECT_EQ("--password=" + mark + " next", without_secrets("--password=abcdef next"));
	EXPECT_EQ("pwd='" + mark + "' x", without_secrets("pwd='abc ef' x"));
	EXPECT_EQ("{\"token\": \"" + mark + "\", \"a\": \"b\"}",
			  without_secrets("{\"token\": \"abcdef\", \"a\": \"b\"}"));
	EXPECT_EQ("{\"secret\":" + mark + "}", without_secrets("{\"secret\":123456}"));
	EXPECT_EQ("https://x.example/a?key=" + mark, without_secrets("https://x.example/a?key=abcdef"));
}

TEST(WithoutSecrets, QuotedValuesEndAtTheirQuote) {
	EXPECT_EQ(R"({"token":"[hidden, 5 to 8 bytes]","b":1})",
			  without_secrets(R"({"token":"ab\"ef","b":1})"));
	EXPECT_EQ("token=\"[hidden, 1 to 4 bytes]", without_secrets("token=\"abc"));
	EXPECT_EQ("token=\"[hidden, 1 to 4 bytes]", without_secrets("token=\"abc\\"));
	EXPECT_EQ("token=\"\"", without_secrets("token=\"\""));
	EXPECT_EQ("token=", without_secrets("token="));
}

TEST(WithoutSecrets, UsersOfUrls) {
	EXPECT_EQ("https://[hidden, 9 to 16 bytes]@x.example/a",
			  without_secrets("https://anna:secret@x.example/a"));
	EXPECT_EQ("redis://[hidden, 5 to 8 bytes]@h:6379", without_secrets("redis://:abcdef@h:6379"));
	EXPECT_EQ("https://x.example/@anna", without_secrets("https://x.example/@anna"));
	EXPECT_EQ("https://x.example:8080/", without_secrets("https://x.example:8080/"));
	EXPECT_EQ("https://[hidden, 5 to 8 bytes]@x", without_secrets("https://a@b:cd@x"));
}

TEST(WithoutSecrets, CardNumbers) {
	const std::string mark = "[hidden, 9 to 16 bytes]";
	EXPECT_EQ("card " + mark + ".", without_secrets("card 4111111111111111."));
	EXPECT_EQ("[hidden, 17 to 32 bytes] x", without_secrets("4111 1111 1111 1111 x"));
	EXPECT_EQ("[hidden, 17 to 32 bytes]", without_secrets("5500-0000-0000-0004"));
	EXPECT_EQ(mark, without_secrets("378282246310005"));
}

TEST(WithoutSecrets, OtherNumbersStay) {
	for (const char *text :
		 {"4111111111111112", "1234567890", "41111111111111111111111", "0000000000000000",
		  "2024-05-01 12:30:00", "a4111111111111111", "1700000000001"}) {
		EXPECT_EQ(text, without_secrets(text));
	}
}

TEST(WithoutSecrets, OtherTextsStay) {
	for (const char *text : {"", "=", ":", "://", "a=b", "keyword=abc", "\"a\":1", "::", "x:y",
							 "A::b", "\"\":\"x\"", "http://", "token", "token :", "=token"}) {
		EXPECT_EQ(text, without_secrets(text));
	}
}

/* A secret in every place that a transaction has. */
TEST(Scrub, NothingOfASecretIsLeft) {
	const std::string secret = "S3cretOfTheTest";
	kaq::Transaction t;
	auto keep = [&t](const std::string &text) { return t.texts.keep(text); };
	std::string_view pair = keep("password=" + secret);
	t.name = t.normalised_name = t.query_string = t.flow = pair;
	t.session_id = keep(secret);
	for (auto *fields :
		 {&t.request_headers, &t.parameters, &t.response_headers, &t.custom_parameters}) {
		fields->push_back({keep("Cookie"), keep(secret)});
		fields->push_back({keep("form[password]"), keep(secret)});
		fields->push_back({keep("url"), keep("https://anna:" + secret + "@x.example/")});
		fields->push_back({keep("body"), keep("{\"token\":\"" + secret + "\"}")});
	}
	kaq::Span &span = t.spans.emplace_back();
	span.name = span.database = pair;
	span.host = keep("https://x.example/?access_token=" + secret);
	span.query = keep("SELECT * FROM user WHERE hash = '" + secret + "'");
	span.sent_headers = span.received_headers = t.request_headers;
	kaq::Failure failure;
	failure.message = keep("cannot connect to mysql://admin:" + secret + "@db");
	span.failures.push_back(failure);

	scrub(t, {});

	std::string all;
	for (std::string_view text :
		 {t.name, t.normalised_name, t.query_string, t.flow, t.session_id, span.name, span.database,
		  span.host, span.query, span.failures[0].message}) {
		all.append(text).append("\n");
	}
	for (auto *fields : {&t.request_headers, &t.parameters, &t.response_headers,
						 &t.custom_parameters, &span.sent_headers, &span.received_headers}) {
		ASSERT_EQ(4u, fields->size());
		for (const kaq::Field &field : *fields) {
			all.append(field.name).append("=").append(field.value).append("\n");
		}
	}
	EXPECT_EQ(std::string::npos, all.find(secret)) << all;
	EXPECT_NE(std::string::npos, all.find("SELECT * FROM user WHERE hash = ?")) << all;
	EXPECT_NE(std::string::npos, all.find("cannot connect to mysql://[hidden")) << all;
}

TEST(Scrub, LiteralsStayIfWantedButNotTheirSecrets) {
	kaq::Transaction t;
	t.spans.emplace_back().query =
		t.texts.keep("UPDATE u SET a = 'x', url = 'http://a:b@c/', card = '4111111111111111'");
	kaq::ScrubSettings settings;
	settings.keeps_literals = true;
	scrub(t, settings);
	std::string query(t.spans[0].query);
	EXPECT_NE(std::string::npos, query.find("a = 'x'")) << query;
	EXPECT_EQ(std::string::npos, query.find("4111")) << query;
	EXPECT_EQ(std::string::npos, query.find("a:b@")) << query;
}
