#include "analysis/scrub.h"

#include <gtest/gtest.h>

using kaq::is_secret_name;
using kaq::without_secrets;

TEST(SecretName, SaysSo) {
	std::istringstream names(
		"password Password user_password new-passwd pwd pass token csrf_token "
		"client_secret api_key X-Api-Key apiKey keys key key[0] PHPSESSID session_id "
		"card card_number creditCard Authorization Cookie Proxy-Authorization Set-Cookie "
		"sid cvv2 a[password] passphrase pass[pass1] pass1 pass1-text wp_credentials "
		"user_pass user[pass] pw Php-Auth-Pw userpass privateKeyPem APIKey accessTokens "
		"dbpw PassWord SECRET cardnumber HTTP_COOKIE _wpnonce user_pin cards secretKey "
		"sessionid basic_auth x-amz-authorization connect.sid otp licensekey cardNo "
		"X-Xsrf-Header userPw1 pin ");
	for (std::string name; names >> name;) {
		EXPECT_TRUE(is_secret_name(name)) << name;
	}
}

TEST(SecretName, OthersDoNot) {
	for (const char *name :
		 {"",          "user",      "q",         "page",      "keyword",    "keyboard",
		  "passenger", "compass",   "author",    "inside",    "Host",       "Content-Type",
		  "side",      "spin",      "bypass",    "monkey",    "cardinal",   "discard",
		  "wildcards", "turkeys",   "secretary", "tokenizer", "obsession",  "passage",
		  "pinned",    "authority", "cookbook",  "keystone",  "possession", "cardiology",
		  "assess",    "pinCount",  "auth_type", "keynote",   "hotkey",     "compassHeading",
		  "encompass", "pinboard",  "monkeyId",  "Keyboard1", "scorecard",  "bypassCache"}) {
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

TEST(WithoutSecrets, ValuesEndWhereTheirKindOfTextSays) {
	EXPECT_EQ("a=1&pass=[hidden, 9 to 16 bytes]&b=2",
			  without_secrets("a=1&pass=a,b;c d)'x'&b=2", {}, kaq::TextSyntax::kQuery));
	EXPECT_EQ("pass=[hidden, 5 to 8 bytes]",
			  without_secrets("pass=a b;c", {}, kaq::TextSyntax::kQuery));
	EXPECT_EQ("(password=[hidden, 1 to 4 bytes]), x", without_secrets("(password=a,b), x"));
	EXPECT_EQ("\"http://x/?token=[hidden, 1 to 4 bytes]\"",
			  without_secrets("\"http://x/?token=a;b\""));
	EXPECT_EQ("host=db user=bob password = [hidden, 1 to 4 bytes] x=1",
			  without_secrets("host=db user=bob password = abc x=1"));
	EXPECT_EQ("Pwd=[hidden, 5 to 8 bytes];x", without_secrets("Pwd={ab;c};x"));
	EXPECT_EQ("a == 5, token==b", without_secrets("a == 5, token==b"));
}

TEST(WithoutSecrets, NamesMayBeEncoded) {
	EXPECT_EQ("pass%77ord=[hidden, 1 to 4 bytes]&b", without_secrets("pass%77ord=abc&b"));
	EXPECT_EQ("u%5Bpass%5D=[hidden, 1 to 4 bytes]", without_secrets("u%5Bpass%5D=abc"));
	EXPECT_EQ("a%5Bpage%5D=abc%20d", without_secrets("a%5Bpage%5D=abc%20d"));
}

TEST(WithoutSecrets, EncodedTextsAreLookedAtDecoded) {
	EXPECT_EQ("next=https://x/%3Ftoken%3D[hidden, 5 to 8 bytes]%26b%3D1&c=%20",
			  without_secrets("next=https%3A%2F%2Fx%2F%3Ftoken%3Dabcdef%26b%3D1&c=%20"));
	EXPECT_EQ("/reset/token%3D[hidden, 5 to 8 bytes]/x",
			  without_secrets("/reset/token%3Dabcdef/x"));
	EXPECT_EQ("d=%7B%22pw%22:%22[hidden, 1 to 4 bytes]%22%7D",
			  without_secrets("d=%7B%22pw%22%3A%22abc%22%7D"));
	EXPECT_EQ("a=%2561%3D%2562", without_secrets("a=%2561%3D%2562"));
	EXPECT_EQ("a=pw%253D[hidden, 1 to 4 bytes]", without_secrets("a=pw%253Dabc"));
	EXPECT_EQ("100%, 5%-%zz", without_secrets("100%, 5%-%zz"));
}

TEST(WithoutSecrets, JsonWithinJson) {
	const std::string mark = "[hidden, 5 to 8 bytes]";
	EXPECT_EQ(R"("{\"password\":\")" + mark + R"(\",\"a\":\"b\"}")",
			  without_secrets(R"("{\"password\":\"abcdef\",\"a\":\"b\"}")"));
	EXPECT_EQ(R"(\\\"pw\\\": \\\")" + mark + R"(\\\")",
			  without_secrets(R"(\\\"pw\\\": \\\"abcdef\\\")"));
	EXPECT_EQ("{\"keys\":[hidden, 9 to 16 bytes],\"a\":1}",
			  without_secrets("{\"keys\":[\"X]\", \"Y\"],\"a\":1}"));
	EXPECT_EQ("{\"token\":[hidden, 9 to 16 bytes]}", without_secrets("{\"token\":{\"v\":\"X\"}}"));
	EXPECT_EQ("{'pw': '[hidden, 1 to 4 bytes]'}", without_secrets("{'pw': 'abc'}"));
}

TEST(WithoutSecrets, LinesOfHeadersAndLogs) {
	EXPECT_EQ("Authorization: [hidden, 9 to 16 bytes]\r\nHost: x",
			  without_secrets("Authorization: Bearer abcdef\r\nHost: x"));
	EXPECT_EQ("Cookie: [hidden, 5 to 8 bytes]", without_secrets("Cookie: a=b; c=d"));
	EXPECT_EQ("wrong password: [hidden, 5 to 8 bytes]", without_secrets("wrong password: my pass"));
	EXPECT_EQ("bad token: [hidden, 1 to 4 bytes] of user",
			  without_secrets("bad token: abc of user"));
	EXPECT_EQ("'root'@'localhost' (using password: YES)",
			  without_secrets("'root'@'localhost' (using password: YES)"));
	EXPECT_EQ("with Bearer [hidden, 9 to 16 bytes], x",
			  without_secrets("with Bearer abcdefgh1, x"));
	EXPECT_EQ("Basic [hidden, 9 to 16 bytes]", without_secrets("Basic dXNlcjpwdw=="));
	EXPECT_EQ("Basic authentication, Bearer of news",
			  without_secrets("Basic authentication, Bearer of news"));
}

TEST(WithoutSecrets, WhatPhpPrints) {
	EXPECT_EQ("Array\n(\n    [password] => [hidden, 1 to 4 bytes]\n    [a] => b\n)",
			  without_secrets("Array\n(\n    [password] => a b\n    [a] => b\n)"));
	EXPECT_EQ("[tokens] => [hidden, 17 to 32 bytes]\n[a] => b",
			  without_secrets("[tokens] => Array\n(\n  [0] => X\n)\n[a] => b"));
	EXPECT_EQ("'pw' => '[hidden, 1 to 4 bytes]',", without_secrets("'pw' => 'abc',"));
	EXPECT_EQ("[\"pw\"]=>\n  string(5) \"[hidden, 5 to 8 bytes]\"\n",
			  without_secrets("[\"pw\"]=>\n  string(5) \"a\"\nbc\"\n"));
	EXPECT_EQ("a:1:{s:8:\"password\";s:3:\"[hidden, 1 to 4 bytes]\";s:1:\"a\";s:1:\"b\";}",
			  without_secrets("a:1:{s:8:\"password\";s:3:\"a\"c\";s:1:\"a\";s:1:\"b\";}"));
	EXPECT_EQ("s:3:\"pin\";i:[hidden, 1 to 4 bytes];", without_secrets("s:3:\"pin\";i:1234;"));
	EXPECT_EQ("s:4:\"keys\";[hidden, 17 to 32 bytes]s",
			  without_secrets("s:4:\"keys\";a:1:{i:0;s:1:\"X\";}s"));
}

TEST(WithoutSecrets, ArgumentsInATrace) {
	EXPECT_EQ(
		"Uncaught E: no in /a.php:3\nStack trace:\n"
		"#0 /a.php(3): PDO->__construct([hidden, 17 to 32 bytes])\n#1 {main}\n  thrown",
		without_secrets("Uncaught E: no in /a.php:3\nStack trace:\n"
						"#0 /a.php(3): PDO->__construct('mysql:..', 'root', 'PW')\n#1 {main}\n"
						"  thrown"));
	EXPECT_EQ("#10 [internal function]: f([hidden, 5 to 8 bytes]) #11 /b(1): g(Object(A), 5)",
			  without_secrets("#10 [internal function]: f('it's\n') #11 /b(1): g(Object(A), 5)"));
	EXPECT_EQ("note #5: call f('x')", without_secrets("note #5: call f('x')"));
}

TEST(WithoutSecrets, CommandLinesTagsAndKeys) {
	EXPECT_EQ("x --password [hidden, 1 to 4 bytes] --verbose on",
			  without_secrets("x --password abc --verbose on"));
	EXPECT_EQ("--password --verbose", without_secrets("--password --verbose"));
	EXPECT_EQ("<a><password>[hidden, 1 to 4 bytes]</password><b>c</b></a>",
			  without_secrets("<a><password>abc</password><b>c</b></a>"));
	EXPECT_EQ("<ns:Token t=\"a\">[hidden, 1 to 4 bytes]</ns:Token>",
			  without_secrets("<ns:Token t=\"a\">abc</ns:Token>"));
	EXPECT_EQ("<token/>a<key", without_secrets("<token/>a<key"));
	EXPECT_EQ(
		"a -----BEGIN PRIVATE KEY-----[hidden, 9 to 16 bytes]-----END PRIVATE KEY-----",
		without_secrets("a -----BEGIN PRIVATE KEY-----\nMIIEabcd\n-----END PRIVATE KEY-----"));
	EXPECT_EQ("-----BEGIN CERTIFICATE-----\nMII\n-----END",
			  without_secrets("-----BEGIN CERTIFICATE-----\nMII\n-----END"));
	EXPECT_EQ("is [hidden, 17 to 32 bytes], x", without_secrets("is eyJhbGciOi.eyJzdWIiOi.abc, x"));
}

TEST(WithoutSecrets, UsersOfUrls) {
	EXPECT_EQ("https://[hidden, 9 to 16 bytes]@x.example/a",
			  without_secrets("https://anna:secret@x.example/a"));
	EXPECT_EQ("redis://[hidden, 5 to 8 bytes]@h:6379", without_secrets("redis://:abcdef@h:6379"));
	EXPECT_EQ("https://x.example/@anna", without_secrets("https://x.example/@anna"));
	EXPECT_EQ("https://x.example:8080/", without_secrets("https://x.example:8080/"));
	EXPECT_EQ("https://[hidden, 5 to 8 bytes]@x", without_secrets("https://a@b:cd@x"));
	for (const char *password : {"pa/ss", "pa?ss", "pa#ss", "pa/s@s"}) {
		std::string url = "mysql://shop:" + std::string(password) + "@db1/shop";
		EXPECT_EQ("mysql://[hidden, 9 to 16 bytes]@db1/shop", without_secrets(url));
	}
	EXPECT_EQ("redis://[hidden, 5 to 8 bytes]@h", without_secrets("redis://:123/45@h"));
	EXPECT_EQ("http://x:80/@a http://[::1]/@a x://a/b@c",
			  without_secrets("http://x:80/@a http://[::1]/@a x://a/b@c"));
}

TEST(WithoutSecrets, UsersWithoutAScheme) {
	EXPECT_EQ("shop:[hidden, 5 to 8 bytes]@db1/shop", without_secrets("shop:abc@ef@db1/shop"));
	for (const char *text : {"mailto:anna@shop.example", "12:30@noon", "A::b@c", "To:anna@x",
							 "job:App\\Jobs\\Sync@handle", "a: b@c", "x:@y", "q:a/b@2x.png"}) {
		EXPECT_EQ(text, without_secrets(text));
	}
}

/* Who sends the text must not decide how often it is read: if each of these were looked at from the
 * text's begin, this would take hours. */
TEST(WithoutSecrets, ALongTextOfSchemesIsReadOnce) {
	std::string text;
	while (text.size() < 4 * 1024 * 1024) {
		text += "://";
	}
	EXPECT_EQ(text, without_secrets(text));
	EXPECT_EQ("a@b://[hidden, more than 1024 bytes]@d", without_secrets("a@b" + text + "c@d"));
}

TEST(WithoutSecrets, CardNumbers) {
	const std::string mark = "[hidden, 9 to 16 bytes]", long_mark = "[hidden, 17 to 32 bytes]";
	EXPECT_EQ("card " + mark + ".", without_secrets("card 4111111111111111."));
	EXPECT_EQ(long_mark + " x", without_secrets("4111 1111 1111 1111 x"));
	EXPECT_EQ(long_mark, without_secrets("5500-0000-0000-0004"));
	EXPECT_EQ(mark, without_secrets("378282246310005"));
	EXPECT_EQ(mark, without_secrets("30569309025904"));
	EXPECT_EQ(mark, without_secrets("4222222222222"));
	EXPECT_EQ(mark + " 12/27", without_secrets("378282246310005 12/27"));
	EXPECT_EQ(long_mark + " 123", without_secrets("5555 5555 5555 4444 123"));
	EXPECT_EQ("my+" + long_mark, without_secrets("my+4111+1111+1111+1111"));
	EXPECT_EQ("a=" + long_mark + "&b", without_secrets("a=6011%201111%201111%201117&b"));
	EXPECT_EQ(long_mark, without_secrets("4111.1111/1111_1111"));
	EXPECT_EQ(long_mark, without_secrets("4111\xC2\xA0"
										 "1111 - 1111  1111"));
}

TEST(WithoutSecrets, OtherNumbersStay) {
	for (const char *text :
		 {"4111111111111112", "1234567890", "41111111111111111111111", "0000000000000000",
		  "2024-05-01 12:30:00", "a4111111111111111", "1700000000001", "1700000000004",
		  "20240501123002", "2024.05.01/12.30.00.123", "10.20.30.40 192.168.100.101",
		  "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", "5-", "4 1"}) {
		EXPECT_EQ(text, without_secrets(text));
	}
}

TEST(WithoutSecrets, OtherTextsStay) {
	for (const char *text : {"",
							 "=",
							 ":",
							 "://",
							 "a=b",
							 "keyword=abc",
							 "\"a\":1",
							 "::",
							 "x:y",
							 "A::b",
							 "\"\":\"x\"",
							 "http://",
							 "token",
							 "token :",
							 "=token",
							 "Token::parse(5)",
							 "monkey=1&compass: north",
							 "<p>key</p>",
							 "# 5",
							 "#",
							 "%",
							 "-",
							 "--",
							 "B",
							 "J",
							 "eyJ",
							 "s:3:\"pin\"",
							 "s:99999999:\"",
							 "[page] => 5",
							 "=>",
							 "\\",
							 "key=",
							 "pw:",
							 "--key",
							 "<key>",
							 "-----BEGIN "}) {
		EXPECT_EQ(text, without_secrets(text));
	}
}

/* What a sender may repeat is looked at in a time that grows with the length alone. */
TEST(WithoutSecrets, HostileTextsEnd) {
	for (const char *piece : {"a:",        "x://a:b/", "=",         "key=",
							  "#1 ",       "%41",      "--key ",    "-",
							  "<key",      "eyJ",      "Bearer ",   "1 ",
							  "\"key\":[", "s:1:\"",   "[key] => ", "-----BEGIN PRIVATE KEY",
							  "a@b:c",     ": ",       "\\\"",      "key:YES)",
							  "a%3D"}) {
		std::string text;
		while (text.size() < 400000) {
			text += piece;
		}
		EXPECT_LT(0u, without_secrets(text).size()) << piece;
	}
}

namespace {

/* Every text that a transaction has, without those of fields whose names tell. */
std::vector<std::string_view *> texts_of(kaq::Transaction &t) {
	kaq::Span &span = t.spans.front();
	kaq::Failure &failure = span.failures.front();
	kaq::StackFrame &frame = span.stack.front();
	return {
		&t.application,     &t.application_group, &t.instance_id, &t.name,         &t.host,
		&t.normalised_name, &t.query_string,      &t.method,      &t.trace_id,     &t.flow,
		&t.sums[0].name,    &t.averages[0].name,  &span.name,     &span.component, &span.id,
		&span.parent_id,    &span.host,           &span.database, &failure.type,   &failure.file,
		&failure.level,     &failure.message,     &frame.type,    &frame.function, &frame.file};
}

std::vector<std::vector<kaq::Field> *> fields_of(kaq::Transaction &t) {
	kaq::Span &span = t.spans.front();
	return {&t.request_headers,   &t.parameters,      &t.response_headers,
			&t.custom_parameters, &span.sent_headers, &span.received_headers};
}

/* With places for all of them. */
kaq::Transaction request_with_one_span() {
	kaq::Transaction t;
	t.is_web = true;
	t.sums.emplace_back();
	t.averages.emplace_back();
	t.spans.emplace_back().failures.emplace_back();
	t.spans.front().stack.emplace_back();
	return t;
}

} // namespace

/* A secret in every place that a transaction has. */
TEST(Scrub, NothingOfASecretIsLeft) {
	const std::string secret = "S3cretOfTheTest";
	for (const std::string &form : std::vector<std::string>{
			 "password=" + secret, "user:" + secret + "@host", "my 4111 1111 1111 1111 card",
			 "mysql://shop:pa/" + secret + "@db1/", "Authorization: Bearer " + secret,
			 "[password] => " + secret}) {
		kaq::Transaction t = request_with_one_span();
		for (std::string_view *text : texts_of(t)) {
			*text = t.texts.keep(form);
		}
		t.session_id = t.texts.keep(secret);
		t.spans.front().query = t.texts.keep("SELECT $$" + form + "$$ FROM user");
		for (std::vector<kaq::Field> *fields : fields_of(t)) {
			fields->push_back({t.texts.keep(form), "x"});
			fields->push_back({"note", t.texts.keep(form)});
			fields->push_back({"Cookie", t.texts.keep(form)});
			fields->push_back({"user[pass]", t.texts.keep(secret)});
		}

		scrub(t, {});

		std::string all = std::string(t.session_id) + "\n" + std::string(t.spans.front().query);
		for (std::string_view *text : texts_of(t)) {
			EXPECT_NE(std::string::npos, text->find("[hidden, ")) << *text;
			all.append("\n").append(*text);
		}
		for (std::vector<kaq::Field> *fields : fields_of(t)) {
			for (const kaq::Field &field : *fields) {
				all.append("\n").append(field.name).append("=").append(field.value);
			}
		}
		EXPECT_EQ(std::string::npos, all.find(secret)) << all;
		EXPECT_EQ(std::string::npos, all.find("4111")) << all;
		EXPECT_EQ("SELECT ? FROM user", t.spans.front().query);
	}
}

TEST(Scrub, WhatIsNoSecretStays) {
	kaq::Transaction t = request_with_one_span();
	for (std::string_view *text : texts_of(t)) {
		*text = "Shop\\Cart::bypass monkey=1 https://compass.example:8080/@cardinal";
	}
	t.trace_id = "4111111111111111"; /* an id may look like a card's number */
	t.spans.front().id = "378282246310005f";
	std::vector<std::string> before;
	for (std::string_view *text : texts_of(t)) {
		before.emplace_back(*text);
	}
	scrub(t, {});
	for (size_t i = 0; i < before.size(); i++) {
		EXPECT_EQ(before[i], *texts_of(t)[i]);
	}
}

TEST(Scrub, ArgumentsOfTheCommandLine) {
	kaq::Transaction t = request_with_one_span();
	t.parameters = {{"$argv[0]", "job.php"},
					{"$argv[1]", "--password"},
					{"$argv[2]", "abc"},
					{"$argv[3]", "--token"},
					{"$argv[4]", "-v"},
					{"$argv[5]", "pass"},
					{"$argv[6]", "--key=abc"},
					{"$argv[7]", "abc"},
					{"a", "--pw"},
					{"b", "abc"}};
	scrub(t, {});
	EXPECT_EQ("[hidden, 1 to 4 bytes]", t.parameters[2].value);
	EXPECT_EQ("-v", t.parameters[4].value);
	EXPECT_EQ("pass", t.parameters[5].value);
	EXPECT_EQ("--key=[hidden, 1 to 4 bytes]", t.parameters[6].value);
	EXPECT_EQ("abc", t.parameters[7].value);
	EXPECT_EQ("abc", t.parameters[9].value);
}

TEST(Scrub, CommandsOfACacheKeepTheirNameAlone) {
	kaq::Transaction t;
	for (const char *command : {"AUTH abc", "SET PHPREDIS_SESSION:abc 5", "PING"}) {
		t.spans.emplace_back().query = command;
		t.spans.back().component = "Redis";
	}
	kaq::ScrubSettings settings;
	settings.keeps_literals = true;
	kaq::Transaction kept;
	kept.spans.push_back(t.spans[0]);
	scrub(t, {});
	scrub(kept, settings);
	EXPECT_EQ("AUTH ?", t.spans[0].query);
	EXPECT_EQ("SET ?", t.spans[1].query);
	EXPECT_EQ("PING", t.spans[2].query);
	EXPECT_EQ("AUTH abc", kept.spans[0].query);
}

/* Which statements ran with the same values, since nobody can tell it afterwards. */
TEST(Scrub, SameValuesAreToldFromOthers) {
	kaq::Transaction t;
	for (const char *query : {"SELECT a FROM t WHERE b = 1", "SELECT a FROM t WHERE b = 2",
							  "SELECT a FROM t WHERE b = 1", "SELECT a FROM t WHERE b = ?",
							  "SELECT a FROM t WHERE b = ?", "SELECT c FROM t WHERE b = 1",
							  "SELECT c FROM t WHERE b = 1", "SELECT a FROM t WHERE b = 1"}) {
		t.spans.emplace_back().query = query;
		t.spans.back().is_external = true; /* it runs, once */
		t.spans.back().values = 77;        /* nobody else is believed */
	}
	scrub(t, {});
	std::vector<int32_t> values;
	for (const kaq::Span &span : t.spans) {
		values.push_back(span.values);
	}
	EXPECT_EQ((std::vector<int32_t>{1, 0, 1, 0, 0, 2, 2, 1}), values);
	EXPECT_EQ("SELECT a FROM t WHERE b = ?", t.spans[7].query);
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
