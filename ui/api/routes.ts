// Service lines: the same member API served from different base URLs. The user's choice is kept
// in local storage and read afresh on every request, so switching lines needs no restart.
import { t } from '@/i18n'
import { settings } from '@/settings'

export type ApiRouteId = 'main' | 'cn'

export interface ApiRoute {
  readonly id: ApiRouteId
  /** Shown to the user on the line buttons and in the probe texts. */
  readonly name: string
  /** Scheme, host and optional port; no trailing slash. */
  readonly baseUrl: string
  /** False for a plain-HTTP line that an HTTPS web page cannot reach (mixed content). */
  readonly allowInHttpsWeb: boolean
}

export const DEFAULT_API_ROUTE_ID: ApiRouteId = 'main'
export const API_ROUTE_STORAGE_KEY = 'mv_api_route_id'

export const API_ROUTES: readonly ApiRoute[] = Object.freeze([
  Object.freeze({ id: 'main', name: t('Common.routeMain'), baseUrl: settings.apiMainUrl, allowInHttpsWeb: true }),
  Object.freeze({ id: 'cn', name: t('Common.routeCn'), baseUrl: settings.apiCnUrl, allowInHttpsWeb: false }),
] as const)

function findRoute(id: unknown): ApiRoute | undefined {
  return API_ROUTES.find((route) => route.id === id)
}

/** The line with that id; any id not in the table gives the default line. */
export function getApiRoute(id: unknown): ApiRoute {
  return findRoute(id) ?? (findRoute(DEFAULT_API_ROUTE_ID) as ApiRoute)
}

export function getStoredApiRouteId(): ApiRouteId {
  try {
    return findRoute(localStorage.getItem(API_ROUTE_STORAGE_KEY))?.id ?? DEFAULT_API_ROUTE_ID
  } catch {
    return DEFAULT_API_ROUTE_ID
  }
}

export function setStoredApiRouteId(id: unknown): void {
  try {
    localStorage.setItem(API_ROUTE_STORAGE_KEY, getApiRoute(id).id)
  } catch {
    // A storage that refuses writes keeps the previous choice; requests still work.
  }
}

export function getApiBaseUrl(): string {
  return getApiRoute(getStoredApiRouteId()).baseUrl
}

/** True inside the desktop shell, whose script bridge object is injected before page scripts. */
function insideDesktopShell(): boolean {
  return typeof window !== 'undefined' && '__SHELL_INTERNALS__' in window
}

/**
 * Null when the line may be used here; otherwise the text that explains why not. Only an HTTPS
 * web page outside the desktop shell refuses a plain-HTTP line: the browser would block the
 * requests as mixed content.
 */
export function getApiRouteBlockMessage(id: unknown): string | null {
  const route = getApiRoute(id)
  if (insideDesktopShell()) return null
  if (typeof location === 'undefined' || location.protocol !== 'https:') return null
  return route.allowInHttpsWeb ? null : t('Common.routeBlockedInHttpsWeb')
}

/** URL on the chosen line. */
export function apiUrl(path: string): string {
  return getApiBaseUrl() + path
}

/** URL on the main line, whatever line is chosen. */
export function mainApiUrl(path: string): string {
  return getApiRoute(DEFAULT_API_ROUTE_ID).baseUrl + path
}
