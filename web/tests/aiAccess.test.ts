// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { aiAvailable, hostOf, isLocalEndpoint } from '../src/lib/aiAccess';

describe('whether the AI is on', () => {
  const remote = 'https://api.openai.com/v1';
  it.each<[string, { apiKey?: string; baseUrl?: string; apiKeyOptional?: boolean }, boolean]>([
    ['a key, remote endpoint', { apiKey: 'sk-1', baseUrl: remote, apiKeyOptional: false }, true],
    ['no key, remote endpoint', { apiKey: '', baseUrl: remote, apiKeyOptional: false }, false],
    ['only blanks as key, remote endpoint', { apiKey: '  \t', baseUrl: remote, apiKeyOptional: false }, false],
    ['no key, remote endpoint, no key needed', { apiKey: '', baseUrl: 'http://192.168.1.20:8000/v1', apiKeyOptional: true }, true],
    ['no key, localhost', { apiKey: '', baseUrl: 'http://localhost:11434/v1', apiKeyOptional: false }, true],
    ['no key, LocalHost in capitals', { apiKey: '', baseUrl: 'http://LocalHost:11434/v1', apiKeyOptional: false }, true],
    ['no key, 127.0.0.1', { apiKey: '', baseUrl: 'http://127.0.0.1:8080/v1', apiKeyOptional: false }, true],
    ['no key, elsewhere in 127/8', { apiKey: '', baseUrl: 'http://127.3.2.1/v1', apiKeyOptional: false }, true],
    ['no key, ::1', { apiKey: '', baseUrl: 'http://[::1]:8080/v1', apiKeyOptional: false }, true],
    ['no key, this machine without a scheme (nothing can be sent there)', { apiKey: '', baseUrl: 'localhost:11434/v1', apiKeyOptional: false }, false],
    ['no key, a name that only begins with 127.', { apiKey: '', baseUrl: 'http://127.0.0.1.example.com/v1', apiKeyOptional: false }, false],
    ['no key, a name that only begins with localhost', { apiKey: '', baseUrl: 'http://localhost.example.com/v1', apiKeyOptional: false }, false],
    ['no key, the local network', { apiKey: '', baseUrl: 'http://192.168.1.20:8000/v1', apiKeyOptional: false }, false],
    ['no key, an unreadable address', { apiKey: '', baseUrl: 'http://[oops/v1', apiKeyOptional: false }, false],
    ['no key, empty address', { apiKey: '', baseUrl: '', apiKeyOptional: false }, false],
    ['settings of a core that predates the keys', {}, false],
  ])('%s', (_case, settings, on) => {
    expect(aiAvailable(settings)).toBe(on);
  });

  it.each<[string, string | null]>([
    ['https://api.openai.com/v1', 'api.openai.com'],
    [' http://[::1]:8080/v1 ', '::1'],
    ['127.0.0.1:8080', null],
    ['', null],
  ])('the host of %j is %j', (url, host) => {
    expect(hostOf(url)).toBe(host);
  });

  it('takes only the host into account, not the path or the port', () => {
    expect(isLocalEndpoint('https://proxy.example.com/localhost/127.0.0.1')).toBe(false);
    expect(isLocalEndpoint('http://127.0.0.1:1/anything')).toBe(true);
  });
});
