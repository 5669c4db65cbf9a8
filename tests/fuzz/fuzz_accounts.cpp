// The accounts object's topic list (entries split at ";", each a two-character prefix and a topic
// name) and an account record's "AccountTopic", as the account-topic table learns them.
#include <vector>

#include "FuzzInput.h"
#include "base/Format.h"
#include "base/Text.h"
#include "records/AccountTopicList.h"

using namespace transpos;

namespace {

bool EndsWith(const std::wstring& text, const std::wstring& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Fields in(data, size);
    const std::wstring list = in.Text();
    const std::wstring accountTopic = in.Text();
    const std::wstring broker = in.Text();
    const std::wstring account = in.Text();

    const std::vector<std::wstring> names = AccountTopicNames(list);
    std::wstring rebuilt;
    for (const std::wstring& name : names) {
        FUZZ_CHECK(!name.empty());
        FUZZ_CHECK(name.find(L';') == std::wstring::npos);
        FUZZ_CHECK(list.find(name) != std::wstring::npos);
        rebuilt += L";;xx" + name;
    }
    // Written again with other prefixes and separator runs, the list names the same topics.
    const std::vector<std::wstring> again = AccountTopicNames(rebuilt);
    FUZZ_CHECK(again == names);

    const std::wstring topic = CutAccountTopic(accountTopic);
    FUZZ_CHECK(EndsWith(accountTopic, topic));
    if (accountTopic.find(L'.') != std::wstring::npos) FUZZ_CHECK(topic.size() < accountTopic.size());

    // The table's key: both texts unchanged around one ":", whatever "%" they hold.
    FUZZ_CHECK(Format(L"%s:%s", broker, account) == broker + L":" + account);
    return 0;
}
