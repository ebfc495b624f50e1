import { UAParser } from 'ua-parser-js'
import { useBreakpoints } from '@vueuse/core'

const deviceType = new UAParser(navigator.userAgent).getDevice().type

/** Chosen once per page: phones and tablets get the touch layout. */
export const isDesktop = deviceType !== 'mobile' && deviceType !== 'tablet'

export function useScreen() {
  const bp = useBreakpoints({ medium: 640, large: 1024 })
  return { small: bp.smaller('medium'), medium: bp.between('medium', 'large'), large: bp.greaterOrEqual('large') }
}
