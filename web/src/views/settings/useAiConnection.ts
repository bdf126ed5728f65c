// The settings view's AI endpoint: the models it offers and the "测试连接" button, both asked
// with the endpoint as the form has it (saved or not).

import { ref, watch } from 'vue';
import type { Api } from '../../api/client';
import type { AiModel, Settings } from '../../api/types';
import { aiAvailable } from '../../lib/aiAccess';
import { endpointArgs, modelsErrorText, testFailed, testPassed, type TestResult } from './aiConnection';

export interface AiConnectionDeps {
  api: Pick<Api, 'listAiModels' | 'testAiConnection'>;
  /** The settings as last loaded or saved; null until the first load. */
  saved(): Settings | null;
  /** The form as the person has it now. */
  form(): Pick<Settings, 'baseUrl' | 'apiKey' | 'apiKeyOptional' | 'model'>;
}

export function useAiConnection(deps: AiConnectionDeps) {
  const { api } = deps;
  const models = ref<AiModel[]>([]);
  const loadingModels = ref(false);
  const modelsError = ref<string | null>(null);
  const testing = ref(false);
  const result = ref<TestResult | null>(null);

  // The key as it was loaded: a form holding it sends none, the core uses the saved one.
  let savedKey: string | null = null;
  // The person may change the address while a list is on its way: only the last one asked counts.
  let listsAsked = 0;

  /** The list read again after the person changed the address or the key (and the AI is on). */
  function endpointEdited(): void {
    if (aiAvailable(deps.form())) void loadModels();
  }

  async function loadModels(): Promise<void> {
    const asked = ++listsAsked;
    loadingModels.value = true;
    try {
      const found = await api.listAiModels(endpointArgs(deps.form(), savedKey));
      if (asked !== listsAsked) return;
      models.value = found;
      modelsError.value = null;
    } catch (reason) {
      if (asked !== listsAsked) return;
      models.value = [];
      modelsError.value = modelsErrorText(reason);
    } finally {
      if (asked === listsAsked) loadingModels.value = false;
    }
  }

  async function test(): Promise<void> {
    if (testing.value) return;
    testing.value = true;
    result.value = null;
    const form = deps.form();
    try {
      const reply = await api.testAiConnection({ ...endpointArgs(form, savedKey), model: (form.model ?? '').trim() || undefined });
      result.value = testPassed(reply);
    } catch (reason) {
      result.value = testFailed(reason);
    } finally {
      testing.value = false;
    }
  }

  // Each load of the settings brings the list of the endpoint they name.
  watch(
    () => deps.saved(),
    (saved) => {
      savedKey = saved?.apiKey ?? null;
      if (saved !== null) endpointEdited();
    },
    { immediate: true },
  );

  return { endpointEdited, models, loadingModels, modelsError, testing, result, loadModels, test };
}
