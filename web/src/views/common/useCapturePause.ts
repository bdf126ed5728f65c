// The pause controls of a component (header, settings view): the shared pause state, kept
// current while the component is mounted, and the actions.

import { computed, onMounted, onUnmounted, type ComputedRef } from 'vue';
import type { Unsubscribe } from '../../api/bridge';
import type { CaptureStatus } from '../../api/types';
import { useViewDeps } from '../../state/context';
import { createCapturePause, pauseDetail, type PauseChoice } from './capturePause';

export function useCapturePause(): {
  status: ComputedRef<CaptureStatus | null>;
  paused: ComputedRef<boolean>;
  detail: ComputedRef<string>;
  pause: (choice: PauseChoice) => Promise<void>;
  resume: () => Promise<void>;
} {
  const deps = useViewDeps();
  const { state } = deps;
  const control = createCapturePause(deps);
  let release: Unsubscribe | undefined;
  onMounted(() => {
    release = control.start();
  });
  onUnmounted(() => release?.());
  return {
    status: computed(() => state.capture),
    paused: computed(() => state.capture?.paused === true),
    detail: computed(() => pauseDetail(state.capture)),
    pause: control.pause,
    resume: control.resume,
  };
}
