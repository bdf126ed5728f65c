// Whether the AI is on, from the settings alone. The core decides by the same rule: a key, or
// an endpoint on this machine, or the person's word that their server needs none.

import type { Settings } from '../api/types';

/**
 * The host of an address as written ("http://127.0.0.1:8080/v1" → "127.0.0.1"); null when it
 * cannot be read. No scheme is guessed: the core sends to no address without one.
 */
export function hostOf(baseUrl: string): string | null {
  const text = baseUrl.trim();
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(text)) return null;
  try {
    const url = new URL(text);
    return url.hostname.toLowerCase().replace(/^\[(.*)\]$/, '$1');
  } catch {
    return null;
  }
}

/** Whether the host is this machine: localhost, 127.0.0.0/8 or ::1. */
export function isLocalHost(host: string | null): boolean {
  if (host === null) return false;
  if (host === 'localhost' || host === '::1') return true;
  return /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}

/** Whether the endpoint of `baseUrl` is on this machine. */
export function isLocalEndpoint(baseUrl: string): boolean {
  return isLocalHost(hostOf(baseUrl));
}

/** Whether the AI is on for these settings (a core that predates a key sends none of it). */
export function aiAvailable(settings: Partial<Pick<Settings, 'apiKey' | 'baseUrl' | 'apiKeyOptional'>>): boolean {
  return (
    (settings.apiKey ?? '').trim() !== '' || isLocalEndpoint(settings.baseUrl ?? '') || settings.apiKeyOptional === true
  );
}
