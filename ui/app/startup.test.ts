import { describe, expect, it, vi } from 'vitest'
import { installConsoleFilter } from './startup'

describe('console filter', () => {
  it('drops noisy chat engine lines from log, info, debug and warn but never from error', () => {
    const sink = { log: vi.fn(), info: vi.fn(), debug: vi.fn(), warn: vi.fn(), error: vi.fn() }
    const target = { ...sink } as unknown as Console
    installConsoleFilter(target)
    target.log('CommercialConfig.isFeatureEnabled', { key: 1 })
    target.info('state', 'readyState: undefined')
    target.debug('Channel.activityStatusChange')
    target.warn('x', { text: 'isFeatureEnabled key: 5' })
    target.log('kept', 42)
    target.warn('also kept')
    target.error('CommercialConfig.isFeatureEnabled')
    expect(sink.log.mock.calls).toEqual([['kept', 42]])
    expect(sink.info).not.toHaveBeenCalled()
    expect(sink.debug).not.toHaveBeenCalled()
    expect(sink.warn.mock.calls).toEqual([['also kept']])
    expect(sink.error).toHaveBeenCalledTimes(1)
  })
})
