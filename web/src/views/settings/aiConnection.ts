// The AI endpoint as the settings form has it: what the connection commands are sent, and the
// words their replies are shown in. Plain data, no framework.

import type { AiConnectionTest, AiEndpointArgs, AiModel, Settings } from '../../api/types';
import { errorText } from '../../lib/errors';
import type { Choice } from './settingsForm';

/**
 * The endpoint the form shows. The key goes only when the person typed one other than the key
 * saved: the core takes a field left out as the saved value, so the saved key never needs to
 * travel back. An emptied field goes as "" (no key).
 */
export function endpointArgs(
  form: Pick<Settings, 'baseUrl' | 'apiKey' | 'apiKeyOptional'>,
  savedKey: string | null,
): AiEndpointArgs {
  const args: AiEndpointArgs = { baseUrl: (form.baseUrl ?? '').trim(), apiKeyOptional: form.apiKeyOptional === true };
  if (form.apiKey !== savedKey) args.apiKey = form.apiKey;
  return args;
}

/** A model in the choice list: its id, and its context length when the endpoint states one. */
export function modelLabel(model: AiModel): string {
  return model.contextTokens !== null && model.contextTokens > 0
    ? `${model.id}（上下文 ${model.contextTokens} tokens）`
    : model.id;
}

/** The list's first row: what choosing does, or why there is nothing to choose. */
export function modelPrompt(loading: boolean, count: number): string {
  if (loading) return '正在读取模型列表…';
  return count === 0 ? '（无可选模型）' : `从服务提供的 ${count} 个模型中选择…`;
}

/** The choices of the model list; the first row (value "") stands for "none of them". */
export function modelChoices(models: readonly AiModel[], loading: boolean): Choice<string>[] {
  return [{ value: '', label: modelPrompt(loading, models.length) }, ...models.map((m) => ({ value: m.id, label: modelLabel(m) }))];
}

/** The value the list shows for the model typed: that model's row, or the first row. */
export function chosenModel(models: readonly AiModel[], typed: string | undefined): string {
  const id = (typed ?? '').trim();
  return models.some((m) => m.id === id) ? id : '';
}

export function modelsErrorText(reason: unknown): string {
  return '无法读取模型列表：' + errorText(reason);
}

export interface TestResult {
  ok: boolean;
  text: string;
}

export function testPassed(reply: AiConnectionTest): TestResult {
  return { ok: true, text: `连接成功：${reply.model} 已应答，往返 ${Math.round(reply.roundTripMs)} 毫秒` };
}

export function testFailed(reason: unknown): TestResult {
  return { ok: false, text: '连接失败：' + errorText(reason) };
}
