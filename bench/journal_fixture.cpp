/*
 * Builds large, repeatable journal databases for benchmarks and hands out started journals on top
 * of them. ensure_journal reuses a cached directory whose stamp fits, and otherwise generates one:
 * summaries go in first, then entries that Planner draws from a seeded Rng and TextMaker and that
 * BulkWriter inserts directly. Before the first generation in a process, check_bulk_writer writes
 * a small journal both directly and through the store and compares the rows. shared_journal and
 * scratch_journal keep started journals in one process-wide Journals object, and the pointers they
 * return hold until release_journals.
 */
#include "journal_fixture.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <span>
#include <sstream>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "db/entries.h"
#include "db/index_layout.h"
#include "db/schema.h"
#include "db/summaries.h"
#include "util/sha256.h"
#include "util/text.h"

namespace shiye::bench {
namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::seconds;

// Bump when the generated content changes; cached journals made by another
// version are generated again.
constexpr std::string_view kGenerator = "journal-gen-2";
// Equal seeds give equal journals, which is what lets the store and bulk writers be compared row
// by row. A new value changes the generated content, so it needs a new kGenerator too.
constexpr std::uint64_t kSeed = 0x5eed'2023'0102'0800ULL;

// The first entry is written at this local time; the journal spans about
// kSpanDays from there, whatever its size.
constexpr LocalDateTime kStart{
    Date{std::chrono::year{2023}, std::chrono::month{1}, std::chrono::day{2}}, TimeOfDay{8, 0, 0}};
// 900 days from the start is 2025-06-20. Session lengths and pauses are random, so the real end
// only comes near that date, and kBenchNow leaves about half a year of room.
constexpr std::int64_t kSpanDays = 900;
// The "now" of started benchmark journals: after the last generated entry.
constexpr LocalDateTime kBenchNow{
    Date{std::chrono::year{2026}, std::chrono::month{1}, std::chrono::day{5}}, TimeOfDay{9, 0, 0}};

// Must not exceed kSpanDays, or two summaries would fall on the same day and share a key. 900 /
// 300 gives one report every third day.
constexpr std::int64_t kDailySummaries = 300;
// Must not exceed the 128 whole weeks in kSpanDays, for the same reason: 128 / 100 is more than
// one week per step, so week keys stay distinct.
constexpr std::int64_t kWeeklySummaries = 100;
// Also sets the pace of the progress output, which appears every fifth commit, that is every
// 100'000 entries.
constexpr std::int64_t kCommitEvery = 20'000;
// Each check writes this many entries twice, once through the slower store path, so the value
// trades coverage against time.
constexpr std::int64_t kCheckEntries = 1'500;

// splitmix64: small, fast and the same on every platform.
class Rng {
 public:
  // The seed is the entire state, so two generators with the same seed return the same numbers as
  // long as they are called in the same order.
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    // Unsigned arithmetic wraps modulo 2^64 here by definition, so the overflow is intended and
    // gives the same result everywhere.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n); n > 0.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // Uniform in [lo, hi].
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    // Needs lo <= hi. between(4, 36) asks for below(33), which is 0 to 32, and so returns 4 to 36.
    // Equal bounds still use up one draw.
    return lo + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(hi - lo + 1)));
  }
  // True with probability per_mille / 1000.
  bool chance(std::uint64_t per_mille) { return below(1000) < per_mille; }

 private:
  std::uint64_t state_;
};

// A word list sampled with Zipf-like weights (the k-th word about 1/k as
// often as the first), integer arithmetic only.
class Vocabulary {
 public:
  // Keeps views into the words and not copies, so the characters must outlive the object; string
  // literals do. The list must not be empty, because pick reads the last cumulative weight.
  explicit Vocabulary(std::span<const std::string_view> words)
      : words_(words.begin(), words.end()) {
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < words_.size(); ++k) {
      // Running totals of the weights: 1'000'000, then 1'500'000, then 1'833'333. A word owns the
      // range from the total before it up to its own, and that range is what pick searches.
      total += 1'000'000 / (k + 1);
      cumulative_.push_back(total);
      // Counted once here, since make needs the length of each word it adds and bytes are not
      // characters for Han text.
      chars_.push_back(char_count(words_[k]));
    }
  }

  std::size_t pick(Rng& rng) const {
    // x stays below the grand total, so the search below always finds an element and the index is
    // valid.
    const std::uint64_t x = rng.below(cumulative_.back());
    // The first total greater than x marks the word: 999'999 gives word 0, and 1'000'000 gives
    // word 1. lower_bound would put the boundary value in the wrong range.
    return static_cast<std::size_t>(std::upper_bound(cumulative_.begin(), cumulative_.end(), x) -
                                    cumulative_.begin());
  }
  std::string_view word(std::size_t k) const { return words_[k]; }
  std::size_t chars(std::size_t k) const { return chars_[k]; }

 private:
  std::vector<std::string_view> words_;
  std::vector<std::uint64_t> cumulative_;
  std::vector<std::size_t> chars_;
};

// Most frequent first. No word contains a planted marker or forms one with a
// neighbour.
constexpr std::string_view kHanWords[] = {
    "我们",   "这个", "可以", "一个",   "没有",   "什么", "时间", "今天",   "已经", "问题",
    "需要",   "因为", "所以", "但是",   "如果",   "然后", "工作", "项目",   "方法", "数据",
    "系统",   "用户", "功能", "文档",   "代码",   "设计", "测试", "他们",   "那个", "怎么",
    "为什么", "学习", "阅读", "笔记",   "想法",   "会议", "计划", "记录",   "整理", "数据库",
    "服务器", "接口", "配置", "部署",   "版本",   "更新", "修复", "性能",   "优化", "分析",
    "结果",   "目标", "进度", "团队",   "客户",   "产品", "市场", "资料",   "文章", "链接",
    "图片",   "视频", "音乐", "电影",   "旅行",   "天气", "周末", "早上",   "晚上", "中午",
    "咖啡",   "午饭", "朋友", "家人",   "健康",   "运动", "跑步", "睡觉",   "读书", "写作",
    "思考",   "总结", "回顾", "反思",   "灵感",   "待办", "提醒", "购物",   "快递", "地址",
    "电话",   "邮件", "消息", "通知",   "重要",   "紧急", "简单", "复杂",   "有趣", "不错",
    "好像",   "应该", "必须", "继续",   "开始",   "结束", "完成", "准备",   "讨论", "确认",
    "检查",   "调整", "改进", "搜索",   "索引",   "缓存", "内存", "线程",   "进程", "网络",
    "请求",   "响应", "错误", "日志",   "异常",   "算法", "模型", "训练",   "推理", "参数",
    "函数",   "变量", "对象", "类型",   "框架",   "工具", "插件", "浏览器", "手机", "电脑",
    "键盘",   "屏幕", "窗口", "快捷键", "剪贴板", "收藏", "分享", "评论",   "关注", "推荐",
    "知识",   "经验", "故事", "历史",   "未来",   "城市", "北京", "上海",   "春天", "秋天",
    "明天",   "昨天", "下午", "晚饭",   "周一",   "季度", "报告", "预算",   "合同", "面试",
    "招聘",   "培训", "出差", "假期",   "生日",   "礼物", "医院", "银行",   "地铁", "机场",
    "酒店",   "餐厅"};

// Position is weight here as well, so reordering or inserting words changes the generated text
// just as a new word does.
constexpr std::string_view kLatinWords[] = {
    "the",      "of",          "and",      "to",         "in",         "is",       "for",
    "that",     "with",        "on",       "this",       "it",         "be",       "as",
    "at",       "by",          "from",     "we",         "can",        "not",      "are",
    "or",       "function",    "project",  "data",       "server",     "client",   "request",
    "response", "error",       "log",      "cache",      "index",      "query",    "search",
    "table",    "column",      "value",    "string",     "number",     "array",    "object",
    "class",    "method",      "module",   "package",    "build",      "release",  "version",
    "update",   "config",      "setting",  "file",       "path",       "folder",   "document",
    "note",     "idea",        "task",     "meeting",    "review",     "design",   "test",
    "debug",    "deploy",      "docker",   "kubernetes", "linux",      "windows",  "macos",
    "python",   "rust",        "golang",   "javascript", "typescript", "react",    "vue",
    "node",     "api",         "http",     "json",       "yaml",       "sql",      "sqlite",
    "postgres", "redis",       "queue",    "thread",     "async",      "await",    "promise",
    "future",   "stream",      "buffer",   "memory",     "disk",       "network",  "socket",
    "token",    "user",        "admin",    "password",   "email",      "link",     "page",
    "site",     "blog",        "article",  "paper",      "book",       "chapter",  "reading",
    "learning", "weekly",      "daily",    "today",      "tomorrow",   "morning",  "evening",
    "coffee",   "lunch",       "travel",   "music",      "video",      "photo",    "image",
    "screen",   "window",      "keyboard", "shortcut",   "clipboard",  "journal",  "archive",
    "backup",   "sync",        "cloud",    "local",      "remote",     "branch",   "commit",
    "merge",    "pull",        "push",     "issue",      "bug",        "fix",      "feature",
    "refactor", "performance", "latency",  "throughput", "benchmark",  "profile",  "leak",
    "crash",    "panic",       "ok",       "yes",        "maybe",      "later",    "done",
    "todo",     "next",        "plan",     "goal",       "team",       "customer", "budget",
    "report",   "quarter",     "invoice",  "contract",   "interview",  "hotel",    "flight",
    "station"};

// Plain ASCII only: make counts a host's bytes as its characters.
constexpr std::array<std::string_view, 8> kHosts = {
    "github.com",    "docs.rs",   "stackoverflow.com", "news.ycombinator.com",
    "www.zhihu.com", "sspai.com", "arxiv.org",         "developer.mozilla.org"};

// Planner::next steps through this list by 3, which yields different tags for up to three picks
// because the list has ten.
constexpr std::array<std::string_view, 10> kTags = {"rust", "笔记", "工作", "阅读", "python",
                                                    "想法", "todo", "设计", "学习", "生活"};

// Drawn at random for Han, Latin and mixed text only. URL and code entries get a fixed category in
// Planner::next.
constexpr std::array<std::string_view, 6> kCategories = {"灵感", "代码", "文章",
                                                         "链接", "待办", "其他"};

// Han text contains a few Latin words, Latin text no Han at all, and mixed text switches between
// the two. The URL and code styles write whole lines at a time.
enum class Style { kHan, kLatin, kMixed, kUrl, kCode };

// Text of about `target` characters in one style.
class TextMaker {
 public:
  TextMaker() : han_(kHanWords), latin_(kLatinWords) {}

  // Appends pieces until at least `target` characters are there, then cuts back to that number.
  // The result can be shorter than the target because cut also trims. The order of the random
  // draws is part of the output: one draw more or less changes all text made later from the same
  // rng.
  std::string make(Rng& rng, std::size_t target, Style style) const {
    std::string out;
    std::size_t chars = 0;
    // The caller passes the length in characters, because `piece` can hold multi-byte UTF-8 and
    // its size would overstate it.
    auto put = [&](std::string_view piece, std::size_t n) {
      out.append(piece);
      chars += n;
    };
    auto latin_word = [&] {
      const std::size_t k = latin_.pick(rng);
      put(latin_.word(k), latin_.chars(k));
    };
    auto han_word = [&] {
      const std::size_t k = han_.pick(rng);
      put(han_.word(k), han_.chars(k));
    };
    auto sentence_end = [&](std::string_view mark) {
      put(mark, char_count(mark));
      // Only longer texts get line breaks, after about 30% of their punctuation marks. The length
      // test comes first, so short texts do not spend a draw here.
      if (target > 200 && rng.chance(300)) {
        put("\n", 1);
      }
    };
    // Mixed text starts out in Han. For the pure styles this value stays as set, since only kMixed
    // flips it below.
    bool han_run = style != Style::kLatin;
    while (chars < target) {
      switch (style) {
        case Style::kUrl:
          put("https://", 8);
          {
            const std::string_view host = kHosts[rng.below(kHosts.size())];
            put(host, host.size());
          }
          // One to four path segments, each a word or, in 40% of cases, two words joined by a
          // hyphen.
          for (std::int64_t i = rng.between(1, 4); i > 0; --i) {
            put("/", 1);
            latin_word();
            if (rng.chance(400)) {
              put("-", 1);
              latin_word();
            }
          }
          if (rng.chance(300)) {
            const std::string id = "?id=" + std::to_string(rng.between(1, 999'999));
            put(id, id.size());
          }
          // The blank ends the URL, so the Han description after it does not become part of the
          // link.
          put(" ", 1);
          for (std::int64_t i = rng.between(1, 8); i > 0; --i) {
            han_word();
          }
          put("\n", 1);
          break;
        case Style::kCode: {
          put("let ", 4);
          latin_word();
          put("_", 1);
          latin_word();
          put(" = ", 3);
          latin_word();
          put(".", 1);
          latin_word();
          const std::string arg = "(" + std::to_string(rng.between(0, 4096)) + ");";
          put(arg, arg.size());
          if (rng.chance(200)) {
            put(" // ", 4);
            for (std::int64_t i = rng.between(2, 6); i > 0; --i) {
              han_word();
            }
          }
          put("\n", 1);
          break;
        }
        case Style::kHan:
        case Style::kLatin:
        case Style::kMixed:
          if (style == Style::kMixed && rng.chance(250)) {
            // Flipped before a word with 25% probability, so a run in one script lasts four words
            // on average.
            han_run = !han_run;
          }
          if (han_run) {
            // About 5% of the steps in Han text insert a Latin word, with blanks on both sides to
            // keep it a separate word.
            if (style == Style::kHan && rng.chance(50)) {
              put(" ", 1);
              latin_word();
              put(" ", 1);
            } else {
              han_word();
            }
            // One draw decides between a comma (11%), a full stop (6%) and nothing. Han words
            // otherwise follow each other without blanks.
            const std::uint64_t r = rng.below(1000);
            if (r < 110) {
              sentence_end("，");
            } else if (r < 170) {
              sentence_end("。");
            }
          } else {
            latin_word();
            // One draw serves both tests, and their ranges do not overlap: below 30 a number
            // follows the word, from 900 on a full stop. A number is therefore followed by a plain
            // blank and never by the end of a sentence.
            const std::uint64_t r = rng.below(1000);
            if (r < 30) {
              const std::string n = " " + std::to_string(rng.between(1, 2025));
              put(n, n.size());
            }
            if (r >= 900) {
              sentence_end(". ");
            } else {
              put(" ", 1);
            }
          }
          break;
      }
    }
    return cut(out, target);
  }

 private:
  // The first `n` characters, white space trimmed; never empty.
  static std::string cut(const std::string& text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t count = 0; pos < text.size() && count < n; ++count) {
      const auto lead = static_cast<unsigned char>(text[pos]);
      // The lead byte tells the length of a UTF-8 character, so the cut never splits one. For
      // example 0xE6, the lead byte of many Han characters, means three bytes.
      pos += lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    }
    std::string out = trimmed(std::string_view(text).substr(0, std::min(pos, text.size())));
    // Trimming can leave nothing: a Han text with target 1 may consist of just the blank before a
    // Latin word. The fallback keeps such an entry from being empty.
    return out.empty() ? std::string("ok") : out;
  }

  Vocabulary han_;
  Vocabulary latin_;
};

// Text length in characters: skewed short, median about 80, 5% between one
// and four thousand.
std::size_t pick_length(Rng& rng) {
  // One range of lengths and its share in thousandths.
  struct Bucket {
    std::uint64_t weight;
    std::int64_t lo;
    std::int64_t hi;
  };
  // The weights add up to 1000, the range of the draw below. The first three add up to 500 and end
  // at 80 characters, which is where the median comes from.
  static constexpr std::array<Bucket, 7> kBuckets = {{{80, 1, 10},
                                                      {200, 11, 40},
                                                      {220, 41, 80},
                                                      {200, 81, 160},
                                                      {170, 161, 400},
                                                      {80, 401, 1000},
                                                      {50, 1000, 4000}}};
  std::uint64_t x = rng.below(1000);
  for (const Bucket& b : kBuckets) {
    if (x < b.weight) {
      return static_cast<std::size_t>(rng.between(b.lo, b.hi));
    }
    // Makes x relative to the next bucket. A draw of 300 becomes 220, then 20, which is below 220,
    // so the length lies between 41 and 80.
    x -= b.weight;
  }
  // Reached only if the weights add up to less than 1000.
  return 80;
}

// White space runs folded to one blank, ends trimmed: what cleaning does to
// a text, near enough.
std::string fold_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Remembers a pending blank, which is written only when another character follows. Leading and
  // trailing white space thus disappears: " a \n b " becomes "a b". Comparing single bytes is fine
  // for UTF-8, as bytes of multi-byte characters never equal these ASCII codes.
  bool blank = false;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) {
      out.push_back(' ');
    }
    blank = false;
    out.push_back(c);
  }
  return out;
}

// One entry before it is written. clean, title, category and tags are filled only when `processed`
// is set.
struct EntryPlan {
  // Time since the previous plan, not since the start; the caller adds it to its clock before
  // writing.
  Seconds advance{0};
  std::string text;
  std::string source;
  bool processed = false;
  std::string clean;
  std::string title;
  std::string category;
  // A JSON array as text, such as ["rust","阅读"].
  std::string tags;
};

// The deterministic sequence of entries of a journal of n entries.
class Planner {
 public:
  explicit Planner(std::int64_t n) : rng_(kSeed) {
    // Sessions of ~20 entries 30–90 s apart, with pauses between sessions
    // sized so that the journal spans about kSpanDays.
    const std::int64_t span = kSpanDays * 86'400;
    // The lower bound of 1 avoids a division by zero for an empty journal.
    const std::int64_t per_entry = span / std::max<std::int64_t>(n, 1);
    // The average session has 20 entries and takes about 60 s for each, so one pause must make up
    // the rest. For 100'000 entries per_entry is 777 s and the mean pause 20 * 717 = 14'340 s; for
    // a million it is 77 s and 340 s. At 60 s or less per entry no pause time is left.
    pause_mean_ = std::max<std::int64_t>(0, 20 * (per_entry - 60));
    for (int k = 0; k < kPlantedCount; ++k) {
      // The middle of each of kPlantedCount equal parts of the journal, so the planted words are
      // spread over the whole time span.
      few_slots_.push_back((2 * k + 1) * n / (2 * kPlantedCount));
      // Seven entries later, so that the two words planted for the same k land in different
      // entries.
      pair_slots_.push_back((2 * k + 1) * n / (2 * kPlantedCount) + 7);
    }
  }

  // The plan for the entry that would become number `slot` (0-based).
  EntryPlan next(std::int64_t slot) {
    EntryPlan plan;
    // True on the first call too, so even the first entry lies a pause after the clock's start.
    // Session lengths of 4 to 36 average the 20 that the constructor reckons with.
    if (session_left_ <= 0) {
      session_left_ = rng_.between(4, 36);
      // Uniform between 0 and twice the mean, which averages out at the mean. Without pauses,
      // sessions follow each other after 60 s.
      plan.advance = Seconds(pause_mean_ > 0 ? rng_.between(0, 2 * pause_mean_) : 60);
    } else {
      plan.advance = Seconds(rng_.between(30, 90));
    }
    --session_left_;

    // Shares in thousandths: 450 Han, 300 Latin, 170 mixed, 40 URL and 40 code.
    const std::uint64_t s = rng_.below(1000);
    const Style style = s < 450   ? Style::kHan
                        : s < 750 ? Style::kLatin
                        : s < 920 ? Style::kMixed
                        : s < 960 ? Style::kUrl
                                  : Style::kCode;
    plan.text = maker_.make(rng_, pick_length(rng_), style);
    // `slot` counts written entries, not calls. If the caller's insert is refused as a duplicate,
    // it asks again for the same slot, and the new text gets the planted word again.
    if (std::find(few_slots_.begin(), few_slots_.end(), slot) != few_slots_.end()) {
      plan.text = plant(plan.text, kFewHitsWord, true);
    } else if (std::find(pair_slots_.begin(), pair_slots_.end(), slot) != pair_slots_.end()) {
      plan.text = plant(plan.text, kRarePairWord, false);
    }
    plan.source = rng_.chance(850) ? "clipboard" : "manual";
    plan.processed = rng_.chance(600);
    if (plan.processed) {
      plan.clean = fold_whitespace(plan.text);
      // The first 6 to 24 characters of the cleaned text. Trimmed afterwards because the clip may
      // end on a blank.
      plan.title = trimmed(clip_chars(plan.clean, static_cast<std::size_t>(rng_.between(6, 24))));
      if (style == Style::kUrl) {
        plan.category = "链接";
      } else if (style == Style::kCode) {
        plan.category = "代码";
      } else {
        plan.category = kCategories[rng_.below(kCategories.size())];
      }
      nlohmann::json tags = nlohmann::json::array();
      const std::size_t first = rng_.below(kTags.size());
      const std::size_t count = static_cast<std::size_t>(rng_.between(1, 3));
      for (std::size_t i = 0; i < count; ++i) {
        // Steps of 3 through ten tags never repeat within three picks: first = 8 takes the tags at
        // 8, 1 and 4.
        tags.push_back(std::string(kTags[(first + i * 3) % kTags.size()]));
      }
      plan.tags = tags.dump();
    }
    return plan;
  }

 private:
  // Puts the word between the text and a fresh tail, so it is not at the very end of the entry.
  // The Latin tail is set off by blanks, while the Han tail follows directly, so that the word
  // sits inside a run of Han characters. The result is longer than the picked length.
  std::string plant(const std::string& text, std::string_view word, bool spaced) {
    const std::string tail = maker_.make(rng_, static_cast<std::size_t>(rng_.between(5, 30)),
                                         spaced ? Style::kLatin : Style::kHan);
    const std::string gap = spaced ? " " : "";
    return text + gap + std::string(word) + gap + tail;
  }

  static std::string clip_chars(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t count = 0; pos < text.size() && count < n; ++count) {
      const auto lead = static_cast<unsigned char>(text[pos]);
      pos += lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    }
    return std::string(text.substr(0, std::min(pos, text.size())));
  }

  Rng rng_;
  TextMaker maker_;
  std::int64_t pause_mean_ = 0;
  std::int64_t session_left_ = 0;
  std::vector<std::int64_t> few_slots_;
  // Both slot lists are set in the constructor and only read later.
  std::vector<std::int64_t> pair_slots_;
};

// Writes a planned entry as the store would leave it after insert_entry
// (per-day scope) and, for processed entries, mark_processed at the same
// moment: one row and one full-text row, without the store's per-document
// full-text delete, which scans the whole index table.
class BulkWriter {
 public:
  explicit BulkWriter(db::Connection& conn) : conn_(conn) {}

  // False when the text was already recorded that day.
  Result<bool> add(const std::string& now, const EntryPlan& plan) {
    // The first ten characters of `now` are the date, so the same text gives a new hash on another
    // day. This must match the hash the store computes, and check_bulk_writer compares that
    // column.
    const std::string hash = sha256(now.substr(0, 10) + "|" + plan.text);
    {
      SHIYE_ASSIGN(auto ins, conn_.prepare("INSERT OR IGNORE INTO entries (raw_content, "
                                           "content_hash, clean_content, title, category, tags, "
                                           "source, processed, created_at, processed_at) VALUES "
                                           "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
      ins.bind(1, plan.text).bind(2, hash);
      if (plan.processed) {
        ins.bind(3, plan.clean).bind(4, plan.title).bind(5, plan.category).bind(6, plan.tags);
        ins.bind(10, now);
      } else {
        // Unprocessed entries hold NULL in the table but empty strings in the full-text row below.
        // dump_rows tells the two apart, so swapping them would fail the check.
        ins.bind_null(3).bind_null(4).bind_null(5).bind_null(6).bind_null(10);
      }
      ins.bind(7, plan.source).bind(8, std::int64_t{plan.processed ? 1 : 0}).bind(9, now);
      SHIYE_TRY(ins.run());
    }
    // OR IGNORE turns a uniqueness conflict into a successful run that changes no row. The count
    // has to be read before another statement overwrites it.
    if (conn_.changes() == 0) {
      return false;
    }
    // The entry's row id becomes both the text doc_id and the rowid of the full-text row. It is
    // read before fts.run(), which inserts a row itself.
    const std::string id = std::to_string(conn_.last_insert_rowid());
    SHIYE_ASSIGN(auto fts, conn_.prepare("INSERT INTO entries_fts (rowid, doc_type, doc_id, "
                                         "raw_content, clean_content, title, category, tags, "
                                         "summary_text) VALUES (?7, 'entry', ?1, ?2, ?3, ?4, ?5, "
                                         "?6, '')"));
    fts.bind(1, id).bind(2, plan.text).bind(7, conn_.last_insert_rowid());
    fts.bind(3, plan.processed ? plan.clean : std::string());
    fts.bind(4, plan.processed ? plan.title : std::string());
    fts.bind(5, plan.processed ? plan.category : std::string());
    fts.bind(6, plan.processed ? plan.tags : std::string());
    SHIYE_TRY(fts.run());
    return true;
  }

 private:
  db::Connection& conn_;
};

// The same plan through the store operations.
Result<bool> add_through_store(db::Connection& conn, const Clock& clock, const EntryPlan& plan) {
  // An empty id means the text was already recorded that day, the same case in which
  // BulkWriter::add returns false.
  SHIYE_ASSIGN(const auto id, db::insert_entry(conn, clock, plan.text, plan.source, true));
  if (!id) {
    return false;
  }
  if (plan.processed) {
    // The clock is not moved between the two calls, so both see the same moment, just as the bulk
    // writer uses one `now` for created_at and processed_at.
    SHIYE_TRY(
        db::mark_processed(conn, clock, *id, plan.clean, plan.title, plan.category, plan.tags));
  }
  return true;
}

// Uses the ISO year, which can differ from the calendar year around New Year: Sunday 2023-01-01
// belongs to 2022-W52.
std::string week_key(const Date& d) {
  const IsoWeek w = iso_week_of(d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-W%02d", w.year, w.week);
  return buf;
}

// A few hundred daily and weekly reports through the store, written before
// the entries while the index table is still small.
Result<std::int64_t> write_summaries(db::Connection& conn) {
  // A generator of its own, so changes to the summaries leave the entry sequence as it is.
  Rng rng(kSeed ^ 0x5a5a5a5aULL);
  const TextMaker maker;
  ManualClock clock;
  std::int64_t written = 0;
  auto write = [&](const std::string& key, const Date& day, std::string_view heading) -> Status {
    // Each report is written at 23:30 of its own day. The clock jumps back to the start when the
    // weekly loop begins.
    clock.set_local(LocalDateTime{day, TimeOfDay{23, 30, 0}});
    std::string content = "# " + std::string(heading) + " " + key + "\n\n";
    for (std::int64_t i = rng.between(2, 5); i > 0; --i) {
      content += "- " +
                 maker.make(rng, static_cast<std::size_t>(rng.between(60, 400)), Style::kMixed) +
                 "\n";
    }
    SHIYE_TRY(db::insert_summary(conn, clock, key, content, "summaries/" + key + ".md"));
    ++written;
    return {};
  };
  const Date first = kStart.date;
  for (std::int64_t i = 0; i < kDailySummaries; ++i) {
    // Multiplying before dividing spreads the days evenly: i = 1 gives day 3 and i = 299 gives day
    // 897.
    const Date day = add_days(first, static_cast<int>(i * kSpanDays / kDailySummaries));
    SHIYE_TRY(write(format_date(day), day, "每日汇总"));
  }
  for (std::int64_t i = 0; i < kWeeklySummaries; ++i) {
    // The journal starts on a Monday, so adding 6 gives the Sunday that closes the week. The weeks
    // chosen are 0, 1, 2, 3, 5 and so on up to 126; i = 4 gives 4 * 128 / 100 = 5.
    const Date sunday =
        add_days(first, static_cast<int>(6 + 7 * (i * (kSpanDays / 7) / kWeeklySummaries)));
    SHIYE_TRY(write(week_key(sunday), sunday, "每周汇总"));
  }
  return written;
}

struct EntryCounts {
  std::int64_t entries = 0;
  std::int64_t processed = 0;
};

// Writes n entries, in bulk (transactions of kCommitEvery entries) or one by
// one through the store. With `progress`, reports to stderr.
Result<EntryCounts> write_entries(db::Connection& conn, std::int64_t n, bool bulk, bool progress) {
  // Both modes build the same Planner for the same n, so they see identical plans as long as they
  // refuse the same duplicates.
  Planner planner(n);
  ManualClock clock;
  clock.set_local(kStart);
  BulkWriter writer(conn);
  EntryCounts counts;
  const auto started = std::chrono::steady_clock::now();
  if (bulk) {
    SHIYE_TRY(conn.exec("BEGIN"));
  }
  while (counts.entries < n) {
    const EntryPlan plan = planner.next(counts.entries);
    // Moves on even if the entry is then refused, so time never repeats and the next plan
    // continues from here.
    clock.advance(plan.advance);
    bool inserted = false;
    if (bulk) {
      SHIYE_ASSIGN(inserted, writer.add(now_str(clock), plan));
    } else {
      SHIYE_ASSIGN(inserted, add_through_store(conn, clock, plan));
    }
    if (!inserted) {
      // A refused duplicate does not count, and the loop goes on until exactly n entries are
      // stored.
      continue;
    }
    ++counts.entries;
    counts.processed += plan.processed ? 1 : 0;
    if (bulk && counts.entries % kCommitEvery == 0) {
      SHIYE_TRY(conn.exec("COMMIT"));
      // Opens the next transaction at once, so one is open whenever the loop ends. The final
      // COMMIT relies on that, even when the last batch is empty.
      SHIYE_TRY(conn.exec("BEGIN"));
      if (progress && counts.entries % (5 * kCommitEvery) == 0) {
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
        std::fprintf(stderr, "  %lld entries, %.0f s, last at %s\n",
                     static_cast<long long>(counts.entries), spent.count(), now_str(clock).c_str());
      }
    }
  }
  if (bulk) {
    SHIYE_TRY(conn.exec("COMMIT"));
  }
  return counts;
}

Result<std::unique_ptr<db::Connection>> open_for_writing(const fs::path& db_path) {
  SHIYE_ASSIGN(auto conn, db::open_journal(db_path.string()));
  // Generation only: a crash just means generating again.
  SHIYE_TRY(conn->exec("PRAGMA synchronous = OFF;"));
  // A negative value is a size in KiB, so this is a cache of 256 MiB.
  SHIYE_TRY(conn->exec("PRAGMA cache_size = -262144;"));
  // Both writers key full-text rows by rowid, so the journal carries the
  // layout mark and starting it never checks or rebuilds the index (a new
  // file gets the mark on opening already; this keeps it explicit).
  SHIYE_TRY(conn->exec("PRAGMA user_version = " + std::to_string(db::kKeyedLayoutVersion)));
  return conn;
}

// Every row of a query, each column as type letter and text.
Result<std::vector<std::string>> dump_rows(db::Connection& conn, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn.handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    return fail(conn.error_message());
  }
  // Finalizes the statement on each way out, including a failed step.
  const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> owner(stmt, sqlite3_finalize);
  std::vector<std::string> rows;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      // Must be read before sqlite3_column_text, which may convert the value and leave its type
      // undefined.
      const int type = sqlite3_column_type(stmt, c);
      row += "|" + std::to_string(type) + ":";
      // For NULL sqlite3_column_text returns a null pointer, which append must not get.
      if (type != SQLITE_NULL) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        row.append(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
      }
    }
    rows.push_back(std::move(row));
  }
  // The loop also ends on an error, and only SQLITE_DONE means that the rows are complete.
  if (rc != SQLITE_DONE) {
    return fail(conn.error_message());
  }
  return rows;
}

Status write_stamp(const fs::path& dir, const FixtureStamp& stamp) {
  // read_stamp looks up the same key names. A renamed key would read as zero or empty there, and
  // ensure_journal would generate the journal again.
  const nlohmann::ordered_json out = {
      {"generator", stamp.generator}, {"entries", stamp.entries}, {"processed", stamp.processed},
      {"summaries", stamp.summaries}, {"seconds", stamp.seconds}, {"dbBytes", stamp.db_bytes}};
  std::ofstream file(dir / "fixture.json");
  file << out.dump(2) << "\n";
  if (!file) {
    return fail("cannot write " + (dir / "fixture.json").string());
  }
  return {};
}

Status generate(const JournalSize& size, const fs::path& dir) {
  // A sibling such as "journal-100k.partial", so the final rename stays within one parent
  // directory. An interrupted run leaves only this name behind, which ensure_journal does not
  // accept and the next run removes.
  const fs::path partial = fs::path(dir).concat(".partial");
  std::error_code ec;
  fs::remove_all(partial, ec);
  fs::create_directories(partial, ec);
  if (ec) {
    return fail("cannot create " + partial.string() + ": " + ec.message());
  }
  std::fprintf(stderr, "generating %s (%lld entries) in %s\n", size.label.c_str(),
               static_cast<long long>(size.entries), partial.c_str());
  const auto started = std::chrono::steady_clock::now();
  FixtureStamp stamp;
  stamp.generator = std::string(kGenerator);
  {
    // The inner scope closes the connection before the file is measured and the directory renamed.
    SHIYE_ASSIGN(auto conn, open_for_writing(partial / "shiye.db"));
    SHIYE_ASSIGN(stamp.summaries, write_summaries(*conn));
    SHIYE_ASSIGN(const EntryCounts counts, write_entries(*conn, size.entries, true, true));
    stamp.entries = counts.entries;
    stamp.processed = counts.processed;
    // Moves what is left in the write-ahead log into shiye.db, so that the file alone holds the
    // data and its size counts all of it.
    SHIYE_TRY(conn->exec("PRAGMA wal_checkpoint(TRUNCATE);"));
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
  stamp.seconds = spent.count();
  stamp.db_bytes = fs::file_size(partial / "shiye.db", ec);
  // Written only once the database is complete, so a stamp in place vouches for a finished
  // journal.
  SHIYE_TRY(write_stamp(partial, stamp));
  // An outdated journal has to go first, because a directory cannot be renamed onto one that is
  // not empty.
  fs::remove_all(dir, ec);
  fs::rename(partial, dir, ec);
  if (ec) {
    return fail("cannot rename " + partial.string() + ": " + ec.message());
  }
  std::fprintf(stderr, "generated %s: %lld entries, %lld summaries in %.1f s, %.1f MiB\n",
               size.label.c_str(), static_cast<long long>(stamp.entries),
               static_cast<long long>(stamp.summaries), stamp.seconds,
               static_cast<double>(stamp.db_bytes) / (1024.0 * 1024.0));
  return {};
}

// Started journals by size label. The maps own them through unique_ptr, so the raw pointers handed
// out stay valid when more journals are added.
struct Journals {
  std::map<std::string, std::unique_ptr<BenchJournal>> shared;
  std::map<std::string, std::unique_ptr<BenchJournal>> scratch;
  // Kept apart from `scratch`, since a directory can exist although its journal failed to start.
  std::vector<fs::path> scratch_dirs;
  // The bulk writer is checked at most once per process after a success, and only if something has
  // to be generated.
  bool bulk_checked = false;
};

Journals& journals() {
  // Created on first use and shared by the functions below without a lock, so callers must not use
  // them from several threads at once.
  static Journals j;
  return j;
}

// Copies through SQLite's backup interface and not as a file, which works while `from` is open and
// includes changes still in its write-ahead log.
Status copy_database(db::Connection& from, const fs::path& to) {
  SHIYE_ASSIGN(auto dest, db::Connection::open(to.string()));
  sqlite3_backup* backup = sqlite3_backup_init(dest->handle(), "main", from.handle(), "main");
  if (backup == nullptr) {
    return fail(dest->error_message());
  }
  // -1 copies all pages in one step, so SQLITE_DONE is the only result that means success.
  const int rc = sqlite3_backup_step(backup, -1);
  // Called before the result is tested, so the backup is released on failure too.
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) {
    return fail(std::string("backup failed: ") + sqlite3_errstr(rc));
  }
  return {};
}

}  // namespace

// The label becomes part of directory names and is the key of the journal maps, so labels must be
// unique and fit for a file name.
const std::vector<JournalSize>& journal_sizes() {
  static const std::vector<JournalSize> sizes = {{"100k", 100'000}, {"1m", 1'000'000}};
  return sizes;
}

fs::path data_root() {
  // An empty variable counts as unset; otherwise the data would land in the working directory.
  if (const char* env = std::getenv("SHIYE_BENCH_DATA"); env != nullptr && *env != '\0') {
    return fs::path(env);
  }
  return fs::path(__FILE__).parent_path() / "data";
}

Result<FixtureStamp> read_stamp(const fs::path& journal_dir) {
  std::ifstream file(journal_dir / "fixture.json");
  if (!file) {
    return fail("no fixture.json in " + journal_dir.string());
  }
  // With exceptions turned off, broken JSON comes back as a discarded value, which the next test
  // catches.
  const nlohmann::json in = nlohmann::json::parse(file, nullptr, false);
  if (in.is_discarded() || !in.is_object()) {
    return fail("unreadable fixture.json in " + journal_dir.string());
  }
  FixtureStamp stamp;
  stamp.generator = in.value("generator", "");
  stamp.entries = in.value("entries", std::int64_t{0});
  stamp.processed = in.value("processed", std::int64_t{0});
  stamp.summaries = in.value("summaries", std::int64_t{0});
  stamp.seconds = in.value("seconds", 0.0);
  stamp.db_bytes = in.value("dbBytes", std::uint64_t{0});
  return stamp;
}

// Returns an error naming the first differing row. On that path the scratch directory stays, so
// both databases can be inspected; the next check clears it.
Status check_bulk_writer(const fs::path& scratch_dir) {
  std::error_code ec;
  fs::remove_all(scratch_dir, ec);
  fs::create_directories(scratch_dir, ec);
  std::array<std::unique_ptr<db::Connection>, 2> conns;
  // Index 0 is the store's database, 1 the bulk writer's. Summaries go through the store in both,
  // so differences point to the entries.
  for (int bulk = 0; bulk < 2; ++bulk) {
    const fs::path path = scratch_dir / (bulk ? "bulk.db" : "store.db");
    SHIYE_ASSIGN(conns[bulk], open_for_writing(path));
    SHIYE_TRY(write_summaries(*conns[bulk]));
    SHIYE_TRY(write_entries(*conns[bulk], kCheckEntries, bulk == 1, false));
  }
  static constexpr std::array<const char*, 4> kDumps = {
      "PRAGMA user_version",
      "SELECT id, raw_content, content_hash, clean_content, title, category, tags, source, "
      "processed, created_at, processed_at FROM entries ORDER BY id",
      "SELECT rowid, doc_type, doc_id, raw_content, clean_content, title, category, tags, "
      "summary_text FROM entries_fts ORDER BY doc_type, CAST(doc_id AS INTEGER), doc_id",
      "SELECT date, content, markdown_path, status, created_at FROM summaries ORDER BY date"};
  for (const char* sql : kDumps) {
    SHIYE_ASSIGN(const auto store_rows, dump_rows(*conns[0], sql));
    SHIYE_ASSIGN(const auto bulk_rows, dump_rows(*conns[1], sql));
    if (store_rows != bulk_rows) {
      const auto [a, b] =
          std::mismatch(store_rows.begin(), store_rows.end(), bulk_rows.begin(), bulk_rows.end());
      return fail(std::string("bulk writer differs from the store in: ") + sql +
                  "\n store: " + (a == store_rows.end() ? "(end)" : *a) +
                  "\n bulk:  " + (b == bulk_rows.end() ? "(end)" : *b));
    }
  }
  // Closes both databases before their files are deleted.
  conns = {};
  fs::remove_all(scratch_dir, ec);
  return {};
}

Result<fs::path> ensure_journal(const JournalSize& size) {
  const fs::path dir = data_root() / ("journal-" + size.label);
  // A missing or unreadable stamp, another generator version or entry count, or a missing database
  // all lead to a new generation.
  if (auto stamp = read_stamp(dir); stamp.ok() && stamp->generator == kGenerator &&
                                    stamp->entries == size.entries &&
                                    fs::exists(dir / "shiye.db")) {
    return dir;
  }
  Journals& j = journals();
  if (!j.bulk_checked) {
    SHIYE_TRY(check_bulk_writer(data_root() / "check.partial"));
    j.bulk_checked = true;
  }
  SHIYE_TRY(generate(size, dir));
  return dir;
}

Result<std::unique_ptr<BenchJournal>> BenchJournal::start(const fs::path& data_dir) {
  auto journal = std::make_unique<BenchJournal>(Key{});
  journal->clock_ = std::make_shared<ManualClock>();
  // The clock stands at a fixed moment, so whatever depends on the current time is the same in
  // each run.
  journal->clock_->set_local(kBenchNow);
  SHIYE_ASSIGN(auto started, start_data(data_dir, std::make_shared<Services>(), journal->clock_));
  journal->app_ = std::move(started.app);
  // Built last, because it needs the app_ that the line before has filled in.
  journal->dispatcher_ = std::make_unique<Dispatcher>(journal->app_);
  return journal;
}

BenchJournal::~BenchJournal() {
  // The dispatcher goes first and running tasks are waited for next, while the rest of app_ still
  // exists. Both steps also cope with a journal whose start failed, where dispatcher_ and
  // app_.tasks may still be null.
  dispatcher_.reset();
  if (app_.tasks) {
    app_.tasks->wait_idle();
  }
}

Result<BenchJournal*> shared_journal(const JournalSize& size) {
  Journals& j = journals();
  if (auto it = j.shared.find(size.label); it != j.shared.end()) {
    return it->second.get();
  }
  SHIYE_ASSIGN(const fs::path dir, ensure_journal(size));
  SHIYE_ASSIGN(auto journal, BenchJournal::start(dir));
  BenchJournal* out = journal.get();
  // Stored only after a successful start, so a failed call leaves nothing behind and the next one
  // tries again.
  j.shared.emplace(size.label, std::move(journal));
  return out;
}

// Returns a journal that benchmarks may change: it runs on a copy, and the cached original is left
// as it was. The copy is taken on the first call for a size and then reused with its changes.
Result<BenchJournal*> scratch_journal(const JournalSize& size) {
  Journals& j = journals();
  if (auto it = j.scratch.find(size.label); it != j.scratch.end()) {
    return it->second.get();
  }
  SHIYE_ASSIGN(BenchJournal* const source, shared_journal(size));
  const fs::path dir = data_root() / ("scratch-" + size.label);
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  // Recorded before the copy, so release_journals removes the directory even if the copy or the
  // start fails.
  j.scratch_dirs.push_back(dir);
  SHIYE_TRY(copy_database(source->conn(), dir / "shiye.db"));
  SHIYE_ASSIGN(auto journal, BenchJournal::start(dir));
  BenchJournal* out = journal.get();
  j.scratch.emplace(size.label, std::move(journal));
  return out;
}

// Invalidates the pointers returned by shared_journal and scratch_journal. The generated journals
// stay on disk for the next run; only the scratch copies are deleted.
void release_journals() {
  Journals& j = journals();
  // Destroying the journals waits for their tasks, so this has to come before their directories
  // are removed.
  j.scratch.clear();
  j.shared.clear();
  for (const fs::path& dir : j.scratch_dirs) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  j.scratch_dirs.clear();
}

}  // namespace shiye::bench
