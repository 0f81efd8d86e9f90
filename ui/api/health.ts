// Health probe of a service line: tells the user whether the line they just chose answers.
import { t } from '@/i18n'
import { getApiRoute, type ApiRoute } from './routes'

export const PROBE_TIMEOUT_MS = 5000

export type ProbeResult =
  | { kind: 'answered'; route: ApiRoute; body: Record<string, unknown> }
  | { kind: 'unavailable'; route: ApiRoute; status: number }
  | { kind: 'failed'; route: ApiRoute; error: unknown }

/**
 * GETs "<line>/health" without caching. The abort timer only guards the wait for the response
 * headers; a slow body after that is read to its end. A body that is not JSON counts as `{}`.
 */
export async function probeApiRoute(id: unknown, timeoutMs = PROBE_TIMEOUT_MS): Promise<ProbeResult> {
  const route = getApiRoute(id)
  const controller = new AbortController()
  const timer = setTimeout(() => controller.abort(), timeoutMs)
  try {
    const response = await fetch(`${route.baseUrl}/health`, { cache: 'no-store', signal: controller.signal })
    clearTimeout(timer)
    if (!response.ok) return { kind: 'unavailable', route, status: response.status }
    let body: Record<string, unknown> = {}
    try {
      const parsed: unknown = JSON.parse(await response.text())
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) body = parsed as Record<string, unknown>
    } catch {
      // An answering line with an empty or non-JSON body is still an answering line.
    }
    return { kind: 'answered', route, body }
  } catch (error) {
    return { kind: 'failed', route, error }
  } finally {
    clearTimeout(timer)
  }
}

export interface ProbeNotice {
  text: string
  type: 'success' | 'error'
}

function unavailable(result: Extract<ProbeResult, { kind: 'unavailable' }>): ProbeNotice {
  return { type: 'error', text: t('Common.routeUnavailable', { name: result.route.name, status: result.status }) }
}

const probeFailed = (): ProbeNotice => ({ type: 'error', text: t('Common.routeProbeFailed') })

/** Wording of the login screen: "正常" when the body reports a route or ok, else "已响应". */
export function describeProbeForLogin(result: ProbeResult): ProbeNotice {
  if (result.kind === 'unavailable') return unavailable(result)
  if (result.kind === 'failed') return probeFailed()
  const healthy = Boolean(result.body.route) || Boolean(result.body.ok)
  return {
    type: 'success',
    text: t('Common.routeConnected', {
      name: result.route.name,
      state: healthy ? t('Common.routeStateHealthy') : t('Common.routeStateAnswered'),
    }),
  }
}

/** Wording of the settings menu: the body's `route`, else "ok" when `ok` is true, else "alive". */
export function describeProbeForSettings(result: ProbeResult): ProbeNotice {
  if (result.kind === 'unavailable') return unavailable(result)
  if (result.kind === 'failed') return probeFailed()
  const { route, ok } = result.body
  const state = route ? String(route) : ok === true ? 'ok' : 'alive'
  return { type: 'success', text: t('Common.routeSwitched', { name: result.route.name, state }) }
}
