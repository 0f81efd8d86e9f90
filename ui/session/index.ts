// Session record accessors and the sign-in / sign-out paths built on them.
export * from './keys'
export * from './loginInfo'
export * from './fromLoginResponse'
export { clearSession } from './clearSession'
export * from './chatSignIn'
export * from './signOut'
