// Member API access: service lines, endpoint table, request routine and the named operations.
export * from './endpoints'
export * from './routes'
export * from './request'
export * from './health'
export * as memberApi from './memberApi'
