#pragma once

namespace shiye {

// The system messages sent to the chat-completions service. Each asks for
// one JSON shape, which the readers of the replies then check defensively.

inline constexpr const char* kPreprocessSystem =
    "你是「拾页」的剪贴板内容整理助手。对每条内容：1) 清理正文（去除多余空白、格式残留、"
    "复制自网页的杂乱文本，保留信息）；2) 提取 20 字以内的标题；3) 从固定分类中选一个："
    "灵感、代码、文章、链接、待办、其他；4) 给出 1-3 个中文标签。只返回 JSON 对象，形如 "
    "{\"items\":[{\"id\":1,\"clean\":\"...\",\"title\":\"...\",\"category\":\"灵感\","
    "\"tags\":[\"a\",\"b\"]}]}，不要输出其他内容。";

inline constexpr const char* kDigestSystem =
    "为每条内容生成不超过 40 字的一句话摘要，保留关键信息。只返回 JSON 对象，形如 "
    "{\"1\":\"摘要\"}，不要输出其他内容。";

inline constexpr const char* kSearchTermsSystem =
    "你是搜索词提取助手。用户在个人剪贴板/笔记库中搜索，直接搜索没有命中。请从用户输入中提取 "
    "1-4 个更可能命中的搜索词（关键词或短语，可包含同义词、近义词、相关概念、中英文互译）。"
    "只返回 JSON 对象，形如 {\"terms\":[\"词1\",\"词2\"]}，不要输出其他内容。";

inline constexpr const char* kAnswerSystem =
    "你是「拾页」的问答助手。根据用户提供的资料回答用户的问题：1) 优先使用资料中的信息；"
    "2) 在回答末尾用列表列出引用资料的标题和日期；3) 资料不足时明确说明；4) 使用中文。";

}  // namespace shiye
