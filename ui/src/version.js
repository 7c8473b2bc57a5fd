// The version the pages show behind a "v": the back end's answer once it has
// come, until then the version this page set was built as.
import { version as PACKAGE_VERSION } from '../package.json'

export { PACKAGE_VERSION }

export function versionText(appInfo) {
  return (appInfo && appInfo.version) || PACKAGE_VERSION
}
